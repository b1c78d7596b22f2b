#!/usr/bin/env python3
"""Fails when `readelf -d` of a program lists a NEEDED library whose name starts with one of
the given prefixes: check_needed.py <program> <prefix>..."""
import subprocess
import sys


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    program, prefixes = sys.argv[1], sys.argv[2:]
    dynamic = subprocess.run(["readelf", "-d", program], check=True, capture_output=True,
                             text=True).stdout
    needed = [line.split("[", 1)[1].split("]", 1)[0]
              for line in dynamic.splitlines() if "(NEEDED)" in line]
    if not needed:
        print(f"{program}: no NEEDED entries (is it dynamic?)")
        return 1
    found = [n for n in needed if n.startswith(tuple(prefixes))]
    print(f"{program} needs: {', '.join(needed)}")
    if found:
        print(f"not expected: {', '.join(found)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
