#!/usr/bin/env python3
"""Fails on user-visible texts that are not true on Linux or leak internals.

A text is user-visible when it is a string literal of a QML file, or a C++
string literal holding Hangul (the UI is Korean; log lines and keys are not)
or a modifier-key symbol.
Such a text must not name the Mac, Finder or the Mac's modifier keys, nor an
exception type of the app (its "Type: message" form is for logs).

Usage: check_user_texts.py ROOT [DIR ...]   (DIRs default to app host)
"""
import os
import re
import sys

import source_check

MAC_WORDS = re.compile(r"(?<![A-Za-z])(Mac|macOS|Finder|OSStatus)(?![A-Za-z])|[⌘⌥⌃]")
MAC_KEYS = re.compile(r"[⌘⌥⌃]")
HANGUL = re.compile(r"[\uac00-\ud7a3\u3131-\u318e]")
DECLARED = re.compile(r"ORV_DECLARE_EXCEPTION\(\s*(\w+)\s*,|class\s+(\w+Exception)\b")
STANDARD_TYPES = ("std::runtime_error", "std::logic_error", "std::exception", "std::bad_alloc",
                  "std::out_of_range", "std::invalid_argument", "OrtException")


def literals(text, qml):
    """(line, string) of each string literal, comments skipped."""
    out = []
    i, line, n = 0, 1, len(text)
    quotes = "\"'`" if qml else "\""
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
        elif not qml and c == "R" and i + 1 < n and text[i + 1] == '"':
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                i += 1
                continue
            close = ")" + m.group(1) + '"'
            end = text.find(close, i + m.end())
            end = n if end < 0 else end
            out.append((line, text[i + m.end():end]))
            line += text.count("\n", i, end)
            i = end + len(close)
        elif not qml and c == "'":
            # A character literal: skip it, its quote may be a double quote.
            m = re.match(r"'(\\.|[^'\\])+'", text[i:])
            i += m.end() if m else 1
        elif c in quotes:
            j, buf = i + 1, []
            while j < n and text[j] != c:
                if text[j] == "\\" and j + 1 < n:
                    buf.append(text[j:j + 2])
                    j += 2
                    continue
                if text[j] == "\n" and c != "`":
                    break
                buf.append(text[j])
                j += 1
            out.append((line, "".join(buf)))
            line += text.count("\n", i, j)
            i = j + 1
        else:
            i += 1
    return out


def exception_types(root, dirs):
    names = set()
    for path in sources(root, dirs):
        if path.endswith((".h", ".cpp")):
            with open(path, encoding="utf-8", errors="replace") as f:
                for m in DECLARED.finditer(f.read()):
                    names.add(m.group(1) or m.group(2))
    return names


def sources(root, dirs):
    for d in dirs:
        for base, _, files in os.walk(os.path.join(root, d)):
            for name in sorted(files):
                if name.endswith((".qml", ".cpp", ".h")):
                    yield os.path.join(base, name)


def check(root, dirs):
    types = exception_types(root, dirs)
    type_words = re.compile(r"(?<![\w:])(" + "|".join(sorted(map(re.escape, types | set(STANDARD_TYPES)), key=len,
                                                                  reverse=True)) + r")(?!\w)")
    problems = []
    for path in sources(root, dirs):
        qml = path.endswith(".qml")
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for line, s in literals(text, qml):
            if not qml and not HANGUL.search(s) and not MAC_KEYS.search(s):
                continue
            rel = os.path.relpath(path, root)
            if MAC_WORDS.search(s):
                problems.append(f"{rel}:{line}: names the Mac: \"{s}\"")
            m = type_words.search(s)
            if m:
                problems.append(f"{rel}:{line}: names the type {m.group(1)}: \"{s}\"")
    return problems


def main(argv):
    return source_check.run(argv, __doc__, check, lambda n: f"{n} user-visible text(s) to reword")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
