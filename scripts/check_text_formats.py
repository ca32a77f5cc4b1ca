#!/usr/bin/env python3
"""Fails on a QML text item that may draw its data as markup.

Qt's text items guess the format of what they show (Text.AutoText): a title,
a speaker's name or a received note holding "<b>" or "<img …>" would be drawn
as rich text. So a Text, Label, TextEdit or TextArea (or a component of the
app whose root is one) whose `text` is anything but a plain string literal,
or is set from script, states its `textFormat`. A component whose root
states Text.PlainText (AppText) is plain by default; its uses need not.

Usage: check_text_formats.py ROOT [DIR ...]   (DIRs default to app host)
"""
import os
import re
import sys

import source_check

TEXT_TYPES = {"Text", "Label", "TextEdit", "TextArea"}
OBJECT = re.compile(r"(?:\bcomponent\s+(\w+)\s*:\s*)?\b((?:[A-Za-z_]\w*\.)*[A-Z]\w*)\s*\{")
# A binding at the start of a statement of an object's body.
BINDING = re.compile(r"(?:^|(?<=[\n;{]))[ \t]*(text|textFormat|id)[ \t]*:")
# A text given from script: `snackText.text = message`.
ASSIGNED = re.compile(r"\b(\w+)\.text\s*=(?!=)")
LITERAL = re.compile(r"""^\s*(?:"x*"|'x*'|`x*`|qsTr\(\s*(?:"x*"|'x*')\s*\))\s*;?\s*$""")
PLAIN = re.compile(r"^\s*(?:Text|TextEdit)\.PlainText\s*;?\s*$")


def masked(text):
    """The text with comments blanked and string contents turned into 'x'
    (lengths and newlines kept), so braces and quotes in them do not count."""
    out = list(text)
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out[i] = " "
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            for k in range(i, end):
                if text[k] != "\n":
                    out[k] = " "
            i = end
        elif c in "\"'`":
            j = i + 1
            while j < n and text[j] != c:
                if text[j] == "\\" and j + 1 < n:
                    out[j] = out[j + 1] = "x"
                    j += 2
                    continue
                if text[j] == "\n" and c != "`":
                    break
                if text[j] != "\n":
                    out[j] = "x"
                j += 1
            i = j + 1
        else:
            i += 1
    return "".join(out)


def closing(text, start):
    """Index of the bracket closing the one at start."""
    pairs = {"{": "}", "[": "]", "(": ")"}
    stack = []
    for k in range(start, len(text)):
        c = text[k]
        if c in pairs:
            stack.append(pairs[c])
        elif stack and c == stack[-1]:
            stack.pop()
            if not stack:
                return k
    return len(text) - 1


def flattened(body):
    """The body with everything inside nested brackets blanked."""
    out = list(body)
    depth = 0
    for k, c in enumerate(body):
        if c in "{[(":
            depth += 1
            if depth > 1:
                out[k] = " "
        elif c in "}])":
            if depth > 1:
                out[k] = " "
            depth -= 1
        elif depth > 1 and c != "\n":
            out[k] = " "
    return "".join(out)


def objects(text):
    """(line, type, component name or None, body start, body end) of each object
    declaration, the root first."""
    found = []
    for m in OBJECT.finditer(text):
        before = text[:m.start()].rstrip()
        # An object starts a statement, a binding's value or a list's item.
        if before and before[-1] not in "{};:[,\n" and not m.group(1):
            if not re.search(r"(?:^|[\n;{])\s*$", text[:m.start()]):
                continue
        if re.search(r"\b(new|function|if|else|return|in|of)\s*$", before):
            continue
        brace = m.end() - 1
        found.append((text.count("\n", 0, m.start()) + 1, m.group(2), m.group(1), brace + 1, closing(text, brace)))
    return found


def bindings(text, start, end):
    """name -> value (masked) of the object's own text and textFormat bindings."""
    body = text[start:end]
    flat = flattened("{" + body + "}")[1:-1]
    out = {}
    for m in BINDING.finditer(flat):
        stop = len(flat)
        for sep in ("\n", ";"):
            k = flat.find(sep, m.end())
            if 0 <= k < stop:
                stop = k
        out[m.group(1)] = (body[m.end():stop], text.count("\n", 0, start + m.start()) + 1)
    return out


def qml_files(root, dirs):
    for d in dirs:
        for base, _, files in os.walk(os.path.join(root, d)):
            for name in sorted(files):
                if name.endswith(".qml"):
                    yield os.path.join(base, name)


def check(root, dirs):
    parsed = {}
    for path in qml_files(root, dirs):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = masked(f.read())
        parsed[path] = (text, objects(text))

    # Components of the app whose root is a text item: name -> (root type, states PlainText).
    roots = {}
    for path, (text, objs) in parsed.items():
        inline = [o for o in objs if o[2]]
        tops = ([(os.path.splitext(os.path.basename(path))[0], objs[0])] if objs else []) + \
               [(o[2], o) for o in inline]
        for name, (_, kind, _, start, end) in tops:
            fmt = bindings(text, start, end).get("textFormat")
            roots[name] = (kind.split(".")[-1], bool(fmt and PLAIN.match(fmt[0])))

    def text_item(kind, seen=()):
        kind = kind.split(".")[-1]
        if kind in TEXT_TYPES:
            return True, False
        if kind in roots and kind not in seen:
            base, plain = roots[kind]
            is_text, base_plain = text_item(base, seen + (kind,))
            return is_text, plain or base_plain
        return False, False

    problems = []
    for path, (text, objs) in parsed.items():
        rel = os.path.relpath(path, root)
        assigned = set(ASSIGNED.findall(text))
        for _, kind, _, start, end in objs:
            is_text, plain = text_item(kind)
            if not is_text or plain:
                continue
            own = bindings(text, start, end)
            if "textFormat" in own:
                continue
            if "text" in own and not LITERAL.match(own["text"][0]):
                problems.append(f"{rel}:{own['text'][1]}: {kind} shows a bound text without a textFormat")
            elif "id" in own and own["id"][0].strip(" ;") in assigned:
                problems.append(f"{rel}:{own['id'][1]}: {kind} is given its text from script without a textFormat")
    return problems


def main(argv):
    return source_check.run(argv, __doc__, check, lambda n: f"{n} text item(s) to give a textFormat (Text.PlainText for data)")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
