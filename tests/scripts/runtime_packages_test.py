#!/usr/bin/env python3
"""The package list covers what the built program needs at run time, and the
check notices when a needed package leaves the list.

    runtime_packages_test.py LIST BUILD_DIR SOURCE_DIR
"""
import subprocess
import sys
import tempfile
from pathlib import Path

# Packages only the run time needs, each pulled in by no other listed one.
REMOVED = ["qml6-module-qt-labs-folderlistmodel", "qml6-module-qtquick-layouts"]


def check(list_path, build, source):
    script = Path(source) / "scripts" / "check_runtime_packages.py"
    out = subprocess.run([sys.executable, str(script), str(list_path), build, source],
                         capture_output=True, text=True)
    return out.returncode, out.stdout + out.stderr


def main(argv):
    list_path, build, source = argv[1:4]
    failures = []
    code, text = check(list_path, build, source)
    print(text)
    if code != 0:
        failures.append("the package list misses run-time packages")
    lines = Path(list_path).read_text().splitlines()
    for pkg in REMOVED:
        if pkg not in lines:
            failures.append(f"{pkg} is not in the list")
            continue
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
            f.write("\n".join(l for l in lines if l.strip() != pkg) + "\n")
            f.flush()
            code, text = check(f.name, build, source)
        if code == 0 or pkg not in text:
            failures.append(f"without {pkg} the check passed:\n{text}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
