#!/usr/bin/env python3
"""Checks of the library graph.

Reads the link graph that CMake wrote at configure time and fails when
  - the graph of our own targets has a circle;
  - a file of one of our libraries includes a header of another of our libraries that its own
    library does not link, directly or transitively;
  - a target given with --forbid reaches a library it must not reach.
Tests, benchmarks and test fixtures are not library files and are not checked.
"""
import argparse
import os
import re
import sys

# Folder (from the repository root) -> library; the longest matching folder wins.
# "platform/<layer>" is matched by rule below.
FOLDER_LIBRARIES = {
    "foundation": "foundation",
    "config": "config",
    "toolkits": "toolkits",
    "toolkits/network": "toolkits_network",
    "toolkits/serial": "toolkits_serial",
    "toolkits/messaging": "toolkits_messaging",
    "toolkits/probes": "toolkits_probes",
    "toolkits/scripts": "toolkits_scripts",
    "toolkits/all": "toolkits_all",
    "kernel": "kernel",
    "kernel/completion": "kernel_completion",
    "kernel/checks": "checks",
    "kernel/dispatch": "dispatch",
    "kernel/queues": "queues",
    "kernel/app": "kernel_app",
    "service": "service",
    "tools/twcfg": "twcfg_admin",
    "probes/kvstwwmi": "kvstwwmi_core",
    "probes/odbcprobe": "odbcprobe",
    "probes/oraprobe": "oraprobe",
    "runners/common": "runners_common",
    "runners/relaykit": "runners_relaykit",
    "runners/tunnelkit": "runners_tunnelkit",
    "runners/ferrykit": "runners_ferrykit",
}
# Folders whose own files form the library only at their top level; below them are other
# libraries or none.
FLAT_FOLDERS = {"kernel"}
SKIPPED_PARTS = {"tests", "bench"}
# Export headers of the libraries loaded by path: their loaders include them and never link them.
LOADED_INTERFACES = {
    "probes/kvstwwmi/KvsTwWmi.h",
    "probes/odbcprobe/OdbcProbe.h",
    "probes/oraprobe/OraProbe.h",
}
SOURCE_SUFFIXES = (".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def read_graph(path):
    graph = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            name, _type, deps = (line.split("\t") + ["", ""])[:3]
            graph[name] = [d for d in deps.split(";") if d]
    # Only our own targets are nodes.
    for name in graph:
        graph[name] = [d for d in graph[name] if d in graph]
    return graph


def find_circle(graph):
    """One circle as a list of targets, or None."""
    white, grey, black = 0, 1, 2
    colour = {name: white for name in graph}
    stack = []

    def visit(node):
        colour[node] = grey
        stack.append(node)
        for dep in graph[node]:
            if colour[dep] == grey:
                return stack[stack.index(dep):] + [dep]
            if colour[dep] == white:
                found = visit(dep)
                if found:
                    return found
        stack.pop()
        colour[node] = black
        return None

    sys.setrecursionlimit(10000)
    for name in sorted(graph):
        if colour[name] == white:
            found = visit(name)
            if found:
                return found
    return None


def reach(graph, start):
    seen = set()
    todo = [start]
    while todo:
        node = todo.pop()
        for dep in graph.get(node, []):
            if dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


# Files of libraries that share a folder (path -> library), read from --files; the folder's
# other files belong to the folder's own library.
FILE_LIBRARIES = {}


def read_file_libraries(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line:
                relative, _, library = line.partition("\t")
                FILE_LIBRARIES[relative] = library


def library_of(relative):
    """The library a repository file belongs to, or None for tests, fixtures and others."""
    if relative in FILE_LIBRARIES:
        return FILE_LIBRARIES[relative]
    parts = relative.split("/")
    folders = parts[:-1]
    if any(part in SKIPPED_PARTS for part in folders):
        return None
    if len(folders) >= 2 and folders[0] == "platform":
        return "tw_platform_" + folders[1]
    best = None
    for length in range(len(folders), 0, -1):
        folder = "/".join(folders[:length])
        if folder in FOLDER_LIBRARIES:
            if folder in FLAT_FOLDERS and length != len(folders):
                return None
            best = FOLDER_LIBRARIES[folder]
            break
    return best


def library_files(source):
    for root, dirs, files in os.walk(source):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(root, name)
                relative = os.path.relpath(path, source).replace(os.sep, "/")
                library = library_of(relative)
                if library:
                    yield relative, library


def resolve(source, including, header):
    """The repository path an include names: beside the including file first, then from the
    repository root; None for headers outside the repository."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), header))
    for candidate in (beside, os.path.normpath(header)):
        if not candidate.startswith("..") and os.path.isfile(os.path.join(source, candidate)):
            return candidate.replace(os.sep, "/")
    return None


def check_includes(graph, source):
    problems = []
    closure = {}
    for relative, library in library_files(source):
        if library not in graph:
            problems.append(f"{relative}: its library {library} is not a target")
            continue
        if library not in closure:
            closure[library] = reach(graph, library) | {library}
        with open(os.path.join(source, relative), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for header in INCLUDE.findall(text):
            target = resolve(source, relative, header)
            if target is None or target in LOADED_INTERFACES:
                continue
            owner = library_of(target)
            if owner is None or owner not in graph:
                continue  # a test fixture or a file of no library
            if owner not in closure[library]:
                problems.append(f"{relative} ({library}) includes {header} ({owner}), "
                                f"which {library} does not link")
    return problems


def check_forbidden(graph, rules):
    problems = []
    for rule in rules:
        target, _, forbidden = rule.partition(":")
        if target not in graph:
            problems.append(f"--forbid {rule}: {target} is not a target")
            continue
        reached = reach(graph, target)
        for name in forbidden.split(","):
            if name and name in reached:
                problems.append(f"{target} reaches {name}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--graph", required=True, help="link graph written by CMake")
    parser.add_argument("--source", required=True, help="repository root")
    parser.add_argument("--files", help="files of libraries that share a folder, written by CMake")
    parser.add_argument("--forbid", action="append", default=[],
                        help="target:lib,lib that the target must not reach")
    args = parser.parse_args()

    graph = read_graph(args.graph)
    if args.files:
        read_file_libraries(args.files)
    problems = []
    circle = find_circle(graph)
    if circle:
        problems.append("link circle: " + " -> ".join(circle))
    problems += check_includes(graph, args.source)
    problems += check_forbidden(graph, args.forbid)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} layering problem(s)")
        return 1
    print(f"{len(graph)} targets, no circle, every include linked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
