#!/usr/bin/env python3
"""Fails on a colour written into a screen instead of read from the theme.

Screens (QML views, their C++ models and painters, the HUD) name colours
through the theme in force, so that a dark theme reaches all of them. The
only colours a screen may write itself are the fixed ones that stay the same
or come in a light and a dark pair chosen by the theme (FIXED below). The
theme's own sources are where the colours live and are not checked.

Usage: check_colours.py ROOT   (prints each hit as path:line: text)
"""
import os
import re
import sys

# Screens and painters, relative to the root.
SCREEN_DIRS = ["app/screens", "app/startup/qml", "host/qml", "host/services/qml"]
SCREEN_CPP = [re.compile(r"^app/screens/[^/]+/models/[^/]+\.(cpp|h)$"), re.compile(r"^host/services/hud[^/]*\.(cpp|h)$")]
# The theme itself.
THEME_FILES = {
    "app/screens/shared/qml/Theme.qml",
    "app/screens/shared/models/app_theme.cpp",
    "app/screens/shared/models/app_theme.h",
    "app/screens/shared/models/tonal_palette.cpp",
    "app/screens/shared/models/tonal_palette.h",
}

FIXED = {
    # status colours, light and dark
    "1F9254", "5BD69A", "FF6F0F", "FF8A3D", "FF8636", "FFA866", "D93025", "FF8A80", "FF6B6B",
    # note kinds
    "4AA8F0",
    # highlight background and the highlighter's icon; teal of system audio
    "FFE38A", "6B5416", "D99A00", "FFD45C", "0E9AA7", "4FD1C5",
    # document types
    "D0503F", "F08A80", "2F6FD6", "8AB4F8", "D9702A", "F5A66B", "1E9160", "6FD3A0",
    # cluster colours and the grey of no cluster
    "1E88E5", "E53935", "43A047", "FB8C00", "8E24AA", "00ACC1", "D81B60", "7CB342", "5E35B1", "FDD835",
    "6D4C41", "546E7A", "9E9E9E",
    # the logo, its white bars
    "6EC0F8", "3446F5", "1E82FA", "0ABEF5", "FFFFFF",
    # the HUD's glow and bars, its recording dot (red, orange when failed)
    "6B73FA", "8C5CF2", "F5B83D", "38C2D1", "FF3B30", "FF9500",
}

NAMED = ("white|black|red|green|blue|gray|grey|yellow|orange|purple|cyan|magenta|pink|brown|silver|"
         "lightgray|lightgrey|darkgray|darkgrey|navy|teal|maroon|olive|lime|aqua|fuchsia")
HEX = re.compile(r"#([0-9A-Fa-f]{8}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{3})(?![0-9A-Za-z_])")
QML_NAMED = re.compile(r"\"(%s)\"" % NAMED, re.IGNORECASE)
QML_RGBA = re.compile(r"Qt\.rgba\(\s*([0-9.]+(?:\s*/\s*[0-9.]+)?)\s*,\s*([0-9.]+(?:\s*/\s*[0-9.]+)?)\s*,\s*([0-9.]+(?:\s*/\s*[0-9.]+)?)\s*,")
QML_HSLA = re.compile(r"Qt\.(hsla|hsva|hsl|hsv)\(\s*[0-9.]")
CPP_QCOLOR_INTS = re.compile(r"QColor(?:\s+\w+)?\s*[({]\s*(0x[0-9A-Fa-f]+|\d+)\s*(?:,\s*(0x[0-9A-Fa-f]+|\d+)\s*,\s*(0x[0-9A-Fa-f]+|\d+))?\s*[,)}]")
CPP_QCOLOR_FLOATS = re.compile(r"QColor::from(Rgb|Hsl|Hsv)F?\(\s*[0-9.]")
CPP_GLOBAL = re.compile(r"Qt::(white|black|red|green|blue|gray|darkGray|lightGray|yellow|cyan|magenta|darkRed|"
                        r"darkGreen|darkBlue|darkCyan|darkMagenta|darkYellow|color0|color1)\b")


def normalise_hex(value):
    v = value.upper()
    if len(v) == 3:
        v = "".join(c * 2 for c in v)
    if len(v) == 8:  # #AARRGGBB
        v = v[2:]
    return v


def channel(text):
    if "/" in text:
        a, b = text.split("/")
        return float(a) / float(b)
    return float(text)


def without_comments(line, state):
    """The line without // and /* */ comments; state carries an open block comment."""
    out = []
    i = 0
    quote = None
    while i < len(line):
        if state["block"]:
            end = line.find("*/", i)
            if end < 0:
                return "".join(out)
            state["block"] = False
            i = end + 2
            continue
        c = line[i]
        if quote:
            out.append(c)
            if c == "\\" and i + 1 < len(line):
                out.append(line[i + 1])
                i += 2
                continue
            if c == quote:
                quote = None
        elif c in "\"'":
            quote = c
            out.append(c)
        elif line.startswith("//", i):
            break
        elif line.startswith("/*", i):
            state["block"] = True
            i += 2
            continue
        else:
            out.append(c)
        i += 1
    return "".join(out)


def hits_in(path, text, is_qml):
    found = []
    state = {"block": False}
    for number, raw in enumerate(text.splitlines(), 1):
        line = without_comments(raw, state)
        bad = []
        for m in HEX.finditer(line):
            if normalise_hex(m.group(1)) not in FIXED:
                bad.append(m.group(0))
        if is_qml:
            bad += ['"%s"' % m.group(1) for m in QML_NAMED.finditer(line)]
            for m in QML_RGBA.finditer(line):
                rgb = "".join("%02X" % round(channel(g) * 255) for g in m.groups())
                if rgb not in FIXED:
                    bad.append(m.group(0))
            bad += [m.group(0) for m in QML_HSLA.finditer(line)]
        else:
            for m in CPP_QCOLOR_INTS.finditer(line):
                parts = [g for g in m.groups() if g is not None]
                if len(parts) == 1:
                    rgb = "%06X" % (int(parts[0], 0) & 0xFFFFFF)
                else:
                    rgb = "".join("%02X" % int(p, 0) for p in parts)
                if rgb not in FIXED:
                    bad.append(m.group(0))
            bad += [m.group(0) for m in CPP_QCOLOR_FLOATS.finditer(line)]
            bad += [m.group(0) for m in CPP_GLOBAL.finditer(line)]
        for b in bad:
            found.append("%s:%d: %s" % (path, number, b))
    return found


def screen_files(root):
    for base in SCREEN_DIRS:
        top = os.path.join(root, base)
        for folder, _, names in os.walk(top):
            for name in sorted(names):
                rel = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                if rel in THEME_FILES:
                    continue
                if name.endswith(".qml"):
                    yield rel, True
                elif any(p.match(rel) for p in SCREEN_CPP):
                    yield rel, False
    host = os.path.join(root, "host/services")
    if os.path.isdir(host):
        for name in sorted(os.listdir(host)):
            rel = "host/services/" + name
            if any(p.match(rel) for p in SCREEN_CPP) and rel not in THEME_FILES:
                yield rel, False


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    root = sys.argv[1]
    found = []
    seen = set()
    for rel, is_qml in screen_files(root):
        if rel in seen:
            continue
        seen.add(rel)
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            found += hits_in(rel, f.read(), is_qml)
    for hit in found:
        print(hit)
    if found:
        print("%d colour(s) written into screens; read them from the theme (Theme / AppTheme)." % len(found))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
