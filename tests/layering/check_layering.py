#!/usr/bin/env python3
"""Checks of the library graph.

Reads the link graph that CMake wrote at configure time and fails when
  - the graph of our own targets has a circle;
  - a library links one of the same rank or above it (every library that owns a file has a
    rank, see RANKS);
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
    "reports/engine": "tw_reports_engine",
    "reports/kvrgdll": "kvrgdll_core",
    "reports/tallyforge/logic": "tw_tallyforge_logic",
    "reports/tallyforge/ui": "tw_tallyforge_ui",
    "reports/tallyforge/ui/drive": "tallyforge_drive",
    "tools/KvRManWz": "kvrmanwz_ui",
    "tools/KvRManWz/logic": "kvrmanwz_logic",
    "tools/KvRManWz/drive": "kvrmanwz_drive",
    "tools/KvRgChk": "kvrgchk_app",
}

# The rank of each library, by its folder (or the part of a shared folder it holds): a library
# links only libraries of a lower rank, so that no edge goes up or sideways.
RANKS = {
    # platform/<layer>: the layers on no other, then those on them, then the rest.
    "tw_platform_clock": 0, "tw_platform_dl": 0, "tw_platform_fd": 0, "tw_platform_spawn": 0,
    "tw_platform_text": 0, "tw_platform_win": 0, "tw_platform_wizardstyle": 0,
    "tw_platform_atoms": 1, "tw_platform_db": 1, "tw_platform_eventlog": 1,
    "tw_platform_fs": 1, "tw_platform_ldap": 1, "tw_platform_net": 1, "tw_platform_openssl": 1,
    "tw_platform_popup": 1, "tw_platform_proc": 1,
    "tw_platform_serial": 1, "tw_platform_smbclient": 1, "tw_platform_smbshare": 1,
    "tw_platform_snmptrap": 1,
    "tw_platform_curl": 2, "tw_platform_dns": 2, "tw_platform_icmp": 2, "tw_platform_ini": 2,
    "tw_platform_mail": 2, "tw_platform_ntp": 2, "tw_platform_radius": 2, "tw_platform_registry": 2,
    "tw_platform_snmp": 2, "tw_platform_ssh": 2, "tw_platform_stopsocket": 2, "tw_platform_xml": 2,
    # foundation; the probe libraries, loaded by path, on platform alone.
    "foundation": 3, "kvstwwmi_core": 3, "odbcprobe": 3, "oraprobe": 3,
    # config and the toolkits' core, side by side on foundation.
    "config": 4, "toolkits": 4,
    # toolkits/<group>: the groups on the core, serial on network's shared base, messaging on
    # serial, and toolkits/all on every group.
    "toolkits_network": 5, "toolkits_probes": 5, "toolkits_scripts": 5,
    "toolkits_serial": 6, "toolkits_messaging": 7, "toolkits_all": 8,
    # kernel/completion, the service and the runners (runners/common below each runner's own).
    "kernel_completion": 5, "service": 6, "runners_common": 5,
    "runners_relaykit": 6, "runners_tunnelkit": 6, "runners_ferrykit": 6,
    # The kernel's layers: the thread base, the check base, the families and the dispatcher side
    # by side, the queues, and the composition root.
    "kernel": 9, "checks": 10,
    "checks_network": 11, "checks_messaging": 11, "checks_serial": 11, "checks_probes": 11,
    "checks_scripts": 11, "checks_system": 11, "dispatch": 11,
    "queues": 12, "kernel_app": 13,
    # reports/: the report engine on messaging, the report check's library and the wizard's
    # logic on it, the wizard's pages, and their driver.
    "tw_reports_engine": 8, "kvrgdll_core": 9, "tw_tallyforge_logic": 9, "tw_tallyforge_ui": 10,
    "tallyforge_drive": 11,
    # tools/: the share wizard's logic, pages and driver; the report check launcher; twcfg.
    "kvrmanwz_logic": 4, "kvrmanwz_ui": 5, "kvrmanwz_drive": 6, "kvrgchk_app": 4,
    "twcfg_admin": 5,
}
# A program's own source that lies in a library's folder but includes more than that library:
# file -> program target. Programs have no rank.
PROGRAM_FILES = {
    "tools/KvRManWz/drive/main.cpp": "tw_share_wizard_drive",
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
    if relative in PROGRAM_FILES:
        return PROGRAM_FILES[relative]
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


def check_ranks(graph, source):
    """Every library that owns a file has a rank, and links only libraries ranked below it."""
    problems = []
    owners = {library for _, library in library_files(source)} & set(graph)
    owners = sorted(owners - set(PROGRAM_FILES.values()))
    for library in owners:
        if library not in RANKS:
            problems.append(f"{library} has no rank")
    for library in sorted(graph):
        if library not in RANKS:
            continue
        for dep in graph[library]:
            if dep not in RANKS:
                continue
            if RANKS[dep] == RANKS[library]:
                problems.append(f"{library} (rank {RANKS[library]}) links {dep} of the same "
                                f"rank: a sideways edge")
            elif RANKS[dep] > RANKS[library]:
                problems.append(f"{library} (rank {RANKS[library]}) links {dep} (rank "
                                f"{RANKS[dep]}): an edge up")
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
    problems += check_ranks(graph, args.source)
    problems += check_forbidden(graph, args.forbid)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} layering problem(s)")
        return 1
    print(f"{len(graph)} targets, no circle, every include linked, every edge down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
