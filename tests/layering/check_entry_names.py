#!/usr/bin/env python3
"""Fails when an entry point of a lazily loaded library's table is bound by another name than
the function whose type it takes: in `dl::Entry<decltype(&fn)> Member{this, "name"}` the name
must be fn, or the call would go to a function of another type. check_entry_names.py <source>"""
import pathlib
import re
import sys

ENTRY = re.compile(r'dl::Entry<decltype\(&(?:::)?(\w+)\)>\s*\w+\s*\{\s*this,\s*"(\w+)"\s*\}')


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    root = pathlib.Path(sys.argv[1])
    checked = 0
    failures = []
    for path in sorted(root.glob("**/*.[ch]*")):
        if path.suffix not in (".h", ".cpp") or "build" in path.relative_to(root).parts[0]:
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        declared = text.count("dl::Entry<decltype(")
        matches = ENTRY.findall(text)
        checked += len(matches)
        if declared != len(matches):
            failures.append(f"{path}: {declared - len(matches)} entries not in the form "
                            "dl::Entry<decltype(&fn)> Member{this, \"fn\"}")
        failures += [f"{path}: {fn} bound as \"{name}\"" for fn, name in matches if fn != name]
    print(f"{checked} entry points checked")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
