#!/usr/bin/env python3
"""The desktop entry and the AppStream file pass Debian's validators without
a single remark; the AppStream file describes the app in Korean beside
English and its release is the build's version.

    desktop_files_test.py DESKTOP_DIR VERSION
"""
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

LANG = "{http://www.w3.org/XML/1998/namespace}lang"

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
    meta = ET.parse(folder / f"{APP_ID}.metainfo.xml").getroot()
    releases = [r.get("version") for r in meta.iter("release")]
    if releases[:1] != [argv[2]]:
        print("release", releases, "is not the build's version", argv[2])
        failed = True
    paragraphs = meta.find("description").findall("p")
    korean = [p for p in paragraphs if p.get(LANG) == "ko"]
    english = [p for p in paragraphs if p.get(LANG) is None]
    if not korean or len(korean) != len(english):
        print("description paragraphs: english", len(english), "korean", len(korean))
        failed = True
    if any(not any("\uac00" <= c <= "\ud7a3" for c in (p.text or "")) for p in korean):
        print("a Korean paragraph without Hangul")
        failed = True
    icon = folder / f"{APP_ID}.svg"
    if not icon.is_file() or b"<svg" not in icon.read_bytes():
        print("no icon", icon)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
