#!/usr/bin/env python3
"""Checks that every Debian package the built program needs at run time is in
the package list, or pulled in by a package of the list.

    check_runtime_packages.py LIST BUILD_DIR SOURCE_DIR

What the program needs: the QML modules its QML imports (found by Qt's
qmlimportscanner), followed through each module's qmldir and through the QML
files the module itself ships (Qt's fallback dialogs, for example, import
Qt.labs.folderlistmodel), with their plugins; the Qt plugins it loads; and
the shared libraries all of these and the built programs link (ldd). Each
file is mapped to its package with dpkg -S; the list's packages are expanded
by their installed dependencies (dpkg-query). Prints what is missing and
exits 1 when anything is.
"""

import json
import os
import re
import subprocess
import sys
from pathlib import Path

QT_LIBEXEC = Path("/usr/lib/qt6/libexec")
QML_ROOT = Path("/usr/lib/x86_64-linux-gnu/qt6/qml")
PLUGIN_ROOT = Path("/usr/lib/x86_64-linux-gnu/qt6/plugins")

# Plugins Qt loads by itself, not named by any import: the X11 platform and
# its GL integration, TLS for the downloads, the media backends of the player,
# image formats and the network state.
PLUGIN_DIRS = ["platforms/libqxcb.so", "xcbglintegrations", "tls", "multimedia", "imageformats",
               "iconengines", "networkinformation", "platforminputcontexts"]

# Modules a plugin loads from C++ where no qmldir says so: QtQuick.Dialogs
# falls back to its QML implementation when the desktop offers no dialog.
RUNTIME_LINKS = {"QtQuick.Dialogs": ["QtQuick.Dialogs.quickimpl"]}

# The executables and libraries of the program in the build tree.
PROGRAMS = ["bin/orvane", "bin/orvane-worker", "bin/skylance_helper"]

# Built into the QML engine's library: no folder of its own.
BUILTIN = {"QtQml"}
# QML files for other platforms or for Qt Design Studio only.
SKIPPED_DIRS = {"designer", "+windows", "+macos", "+ios", "+android", "+darwin", "+wasm"}

IMPORT_RE = re.compile(r"^\s*import\s+([A-Za-z_][\w.]*)", re.M)


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True, check=False)


def read_list(path):
    names = []
    for line in Path(path).read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            names.append(line)
    return names


def scanned_imports(source_dir, build_dir):
    """Module names the program's own QML imports."""
    roots = [str(p) for p in (Path(source_dir) / "app", Path(source_dir) / "host") if p.is_dir()]
    cmd = [str(QT_LIBEXEC / "qmlimportscanner")]
    for r in roots:
        cmd += ["-rootPath", r]
    cmd += ["-importPath", str(QML_ROOT), "-importPath", str(build_dir)]
    out = run(cmd)
    if out.returncode != 0:
        sys.exit("qmlimportscanner failed: " + out.stderr)
    names = set()
    # QML that the C++ hands the engine as text.
    for r in roots:
        for cpp in Path(r).rglob("*.cpp"):
            text = cpp.read_text(errors="replace")
            if "R\"" in text:
                names.update(n for n in IMPORT_RE.findall(text) if n.startswith("Qt"))
    for entry in json.loads(out.stdout):
        if entry.get("type") == "module" and not entry.get("name", "").startswith("Orvane"):
            names.add(entry["name"])
    return names


def module_dir(name):
    d = QML_ROOT / name.replace(".", "/")
    return d if (d / "qmldir").is_file() else None


def qml_files_of(d):
    """The module's own QML files, not those of modules in folders below it."""
    for root, dirs, files in os.walk(d):
        dirs[:] = [x for x in dirs
                   if not (Path(root) / x / "qmldir").is_file() and x.lower() not in SKIPPED_DIRS]
        for f in files:
            if f.endswith(".qml"):
                yield Path(root) / f


def modules_needed(start):
    """Every module reached from `start`: qmldir imports and dependencies,
    imports of the module's QML files, and the run-time links above. Returns
    ({name: dir or None}, names only imported as optional alternatives)."""
    seen, optional = {}, set()
    todo = list(start)
    while todo:
        name = todo.pop()
        if name in seen or name in BUILTIN:
            continue
        d = module_dir(name)
        seen[name] = d
        todo += RUNTIME_LINKS.get(name, [])
        if d is None:
            continue
        for line in (d / "qmldir").read_text().splitlines():
            words = line.split()
            if len(words) >= 2 and words[0] in ("import", "depends"):
                todo.append(words[1])
            elif len(words) >= 3 and words[0] == "default" and words[1] == "import":
                todo.append(words[2])
            elif len(words) >= 3 and words[0] == "optional" and words[1] == "import":
                # A style or platform alternative: needed where it is installed.
                optional.add(words[2])
                if module_dir(words[2]):
                    todo.append(words[2])
        for qml in qml_files_of(d):
            todo += IMPORT_RE.findall(qml.read_text(errors="replace"))
    return seen, optional


def module_files(d):
    files = [d / "qmldir"]
    files += sorted(p for p in d.iterdir() if p.suffix == ".so" or ".so." in p.name)
    return files


def plugin_files():
    files = []
    for rel in PLUGIN_DIRS:
        p = PLUGIN_ROOT / rel
        if p.is_file():
            files.append(p)
        elif p.is_dir():
            files += sorted(x for x in p.iterdir() if x.suffix == ".so")
    return files


def linked_libraries(binaries):
    libs = set()
    for b in binaries:
        out = run(["ldd", str(b)])
        for line in out.stdout.splitlines():
            m = re.search(r"=>\s*(/\S+)", line) or re.match(r"\s*(/\S+)\s+\(", line)
            if m:
                libs.add(Path(m.group(1)))
            elif "not found" in line:
                libs.add(Path("missing:" + line.split()[0] + " (" + str(b) + ")"))
    return libs


def owners(files):
    """{file: package} through dpkg -S; None for files no package owns."""
    candidates = {}
    for f in files:
        names = {str(f), os.path.realpath(f)}
        for c in list(names):
            if c.startswith("/usr/lib/"):
                names.add(c[4:])
            elif c.startswith("/lib/"):
                names.add("/usr" + c)
        candidates[f] = names
    every = sorted(set().union(*candidates.values())) if candidates else []
    owner = {}
    out = run(["dpkg", "-S"] + every)
    for line in out.stdout.splitlines():
        if ": " not in line:
            continue
        pkgs, path = line.split(": ", 1)
        if pkgs.startswith("diversion by"):
            continue
        owner[path.strip()] = pkgs.split(",")[0].split(":")[0].strip()
    return {f: next((owner[c] for c in sorted(names) if c in owner), None) for f, names in candidates.items()}


def installed_closure(listed):
    """The listed packages and everything they depend on, as installed."""
    out = run(["dpkg-query", "-W", "-f", "${Package}\t${Depends}, ${Pre-Depends}\t${Provides}\t${db:Status-Abbrev}\n"])
    depends, provides = {}, {}
    for line in out.stdout.splitlines():
        parts = line.split("\t")
        if len(parts) < 4 or not parts[3].startswith("ii"):
            continue
        name = parts[0]
        alts = []
        for group in parts[1].split(","):
            names = [re.split(r"[\s(:]", a.strip())[0] for a in group.split("|") if a.strip()]
            if names:
                alts.append(names)
        depends[name] = alts
        for p in parts[2].split(","):
            p = re.split(r"[\s(]", p.strip())[0]
            if p:
                provides.setdefault(p, []).append(name)
    closure, todo, missing = set(), list(listed), []
    while todo:
        name = todo.pop()
        if name in closure:
            continue
        if name not in depends:
            real = [p for p in provides.get(name, []) if p in depends]
            if real:
                todo += real
            elif name in listed:
                missing.append(name)
            closure.add(name)
            continue
        closure.add(name)
        for alts in depends[name]:
            present = [a for a in alts if a in depends or a in provides]
            todo.append(present[0] if present else alts[0])
    return closure, missing


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    listed = read_list(argv[1])
    build_dir, source_dir = Path(argv[2]).resolve(), Path(argv[3]).resolve()

    modules, optional = modules_needed(scanned_imports(source_dir, build_dir))
    problems = [f"QML module {n} is not installed" for n, d in sorted(modules.items())
                if d is None and n not in optional]
    files = []
    for d in modules.values():
        if d is not None:
            files += module_files(d)
    files += plugin_files()
    programs = [build_dir / p for p in PROGRAMS if (build_dir / p).is_file()]
    programs += sorted((build_dir / "lib").glob("*.so*"))
    shared = [f for f in files if f.suffix == ".so" or ".so." in f.name]
    libs = linked_libraries(programs + shared)
    problems += [f"{l} is not found" for l in sorted(libs) if str(l).startswith("missing:")]
    files += [l for l in libs if not str(l).startswith("missing:")]

    ours = (str(build_dir), str(source_dir))
    needed = {}
    for f, pkg in owners(sorted(set(files))).items():
        if pkg:
            needed.setdefault(pkg, f)
        elif not str(os.path.realpath(f)).startswith(ours):
            problems.append(f"{f} belongs to no Debian package")

    closure, not_installed = installed_closure(listed)
    problems += [f"listed package {p} is not installed" for p in not_installed]
    for pkg in sorted(needed):
        if pkg not in closure:
            problems.append(f"{pkg} (for {needed[pkg]}) is neither listed nor pulled in by a listed package")
    print(f"{len(modules)} QML modules, {len(set(files))} files, {len(needed)} packages checked")
    for p in problems:
        print("missing:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
