#!/usr/bin/env python3
"""The desktop entry and the AppStream file pass Debian's validators without
a single remark.

    desktop_files_test.py DESKTOP_DIR
"""
import subprocess
import sys
from pathlib import Path

APP_ID = "net.kestrin.orvane"


def main(argv):
    folder = Path(argv[1])
    checks = [
        ["desktop-file-validate", str(folder / f"{APP_ID}.desktop")],
        ["appstreamcli", "validate", "--no-net", "--pedantic", "--no-color", str(folder / f"{APP_ID}.metainfo.xml")],
    ]
    failed = False
    for cmd in checks:
        out = subprocess.run(cmd, capture_output=True, text=True)
        text = (out.stdout + out.stderr).strip()
        # appstreamcli ends a clean run with this line alone.
        remarks = [l for l in text.splitlines() if l.strip() and "Validation was successful" not in l]
        print(" ".join(cmd), "->", out.returncode, text)
        if out.returncode != 0 or remarks:
            failed = True
    icon = folder / f"{APP_ID}.svg"
    if not icon.is_file() or b"<svg" not in icon.read_bytes():
        print("no icon", icon)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
