#!/usr/bin/env python3
"""Fails when code includes a header of a folder it has not declared.

Usage: check_includes.py SOURCE_ROOT BOUNDARIES_FILE

BOUNDARIES_FILE is written by CMake (orvane_write_boundaries): one line a
folder, "folder: allowed-folder ...". A file belongs to the longest declared
folder that holds it; it may include its own folder's headers and those of
the folders its folder declares. Includes that name no file of the tree
(Qt, the standard library, generated code) are not checked.
"""
import os
import re
import sys

CODE_ROOTS = ("app", "host", "worker", "helper", "speech_library", "lm_runtime", "stream_shim")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_boundaries(path):
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            folder, _, deps = line.partition(":")
            allowed.setdefault(folder.strip(), set()).update(deps.split())
    return allowed


def owner(rel_path, folders):
    best = None
    for folder in folders:
        if rel_path == folder or rel_path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root, boundaries = argv[1], argv[2]
    allowed = read_boundaries(boundaries)
    folders = sorted(allowed)
    problems = []
    checked = 0
    for top in CODE_ROOTS:
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".hpp", ".c", ".cc", ".cpp")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                mine = owner(rel, folders)
                # "app" itself owns only its own files, so a new folder under it
                # must declare its boundary.
                if mine == top == "app" and os.path.dirname(rel) != top:
                    mine = None
                if mine is None:
                    problems.append(f"{rel}: its folder declares no boundary (orvane_module or orvane_boundary)")
                    continue
                checked += 1
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        if os.path.isfile(os.path.join(dirpath, target)) and "/" not in target:
                            continue
                        if not os.path.isfile(os.path.join(root, target)):
                            continue
                        theirs = owner(target, folders)
                        if theirs is None:
                            top_of_target = target.split("/", 1)[0]
                            if top_of_target in CODE_ROOTS:
                                problems.append(f"{rel}:{number}: includes {target}, whose folder declares no boundary")
                            continue
                        if theirs == mine or theirs in allowed[mine]:
                            continue
                        problems.append(f"{rel}:{number}: includes {target} from {theirs}, "
                                        f"which {mine} does not declare")
    for p in problems:
        print(p)
    if problems:
        print(f"include check: {len(problems)} problem(s)")
        return 1
    print(f"include check: {checked} files within their declared boundaries")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
