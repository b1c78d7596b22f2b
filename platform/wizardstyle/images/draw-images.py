#!/usr/bin/env python3
# Draws the desktop wizards' images: the tall watermark (a pulse line over sonar rings on a
# blue gradient) and the window icon (the same pulse on a rounded tile). Standard library
# only; run it in this folder to write watermark.png and icon.png again.
import math
import struct
import zlib

SAMPLES = 3  # per axis, for smooth edges


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def polyline_distance(px, py, points):
    return min(segment_distance(px, py, *points[i], *points[i + 1]) for i in range(len(points) - 1))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def render(width, height, shade):
    """shade(x, y) -> (r, g, b, a) in 0..1 at a sample point; averaged per pixel."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        for x in range(width):
            total = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = shade(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES)
                    total[0] += r * a
                    total[1] += g * a
                    total[2] += b * a
                    total[3] += a
            n = SAMPLES * SAMPLES
            alpha = total[3] / n
            colour = [c / total[3] if total[3] > 0 else 0.0 for c in total[:3]]
            rows.extend(int(round(max(0.0, min(1.0, c)) * 255)) for c in colour)
            rows.append(int(round(alpha * 255)))
    return rows


def write_png(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        out.write(chunk(b"IEND", b""))


TOP = (0.02, 0.16, 0.42)
BOTTOM = (0.00, 0.45, 0.52)
WHITE = (1.0, 1.0, 1.0)
GREEN = (0.55, 0.95, 0.65)


def watermark(width=164, height=314):
    cx, cy = width / 2, height * 0.62
    pulse = [(0, cy), (48, cy), (60, cy - 34), (74, cy + 40), (88, cy - 18), (98, cy),
             (width, cy)]

    def shade(x, y):
        colour = mix(TOP, BOTTOM, y / height)
        radius = math.hypot(x - cx, y - cy)
        for ring in (26.0, 52.0, 78.0, 104.0):
            edge = 1.0 - min(1.0, abs(radius - ring) / 1.4)
            if edge > 0:
                colour = mix(colour, WHITE, edge * 0.35 * (1.0 - ring / 130.0))
        line = polyline_distance(x, y, pulse)
        if line < 5.0:  # a soft glow under the line
            colour = mix(colour, GREEN, 0.25 * (1.0 - line / 5.0))
        if line < 1.8:
            colour = mix(colour, WHITE, 1.0)
        if math.hypot(x - 98, y - cy) < 3.5:
            colour = GREEN
        return (*colour, 1.0)

    return width, height, render(width, height, shade)


def icon(size=64):
    radius = size * 0.18
    mid = size / 2
    pulse = [(size * 0.12, mid), (size * 0.36, mid), (size * 0.45, mid - size * 0.24),
             (size * 0.56, mid + size * 0.26), (size * 0.65, mid - size * 0.1),
             (size * 0.72, mid), (size * 0.88, mid)]

    def shade(x, y):
        # Rounded tile: the distance outside a rectangle shrunk by the corner radius.
        qx = max(abs(x - mid) - (mid - radius - 1), 0.0)
        qy = max(abs(y - mid) - (mid - radius - 1), 0.0)
        if math.hypot(qx, qy) > radius:
            return (0.0, 0.0, 0.0, 0.0)
        colour = mix(TOP, BOTTOM, y / size)
        if polyline_distance(x, y, pulse) < size * 0.045:
            colour = WHITE
        return (*colour, 1.0)

    return size, size, render(size, size, shade)


if __name__ == "__main__":
    write_png("watermark.png", *watermark())
    write_png("icon.png", *icon())
