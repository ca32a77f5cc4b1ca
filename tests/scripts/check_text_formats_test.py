#!/usr/bin/env python3
"""The text-format check on small trees: what it lets through and what it stops."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tree_fixture import run_check  # noqa: E402

APP_TEXT = "import QtQuick\nText {\n    textFormat: Text.PlainText\n    property string textStyle\n}\n"
RICH_ROOT = "import QtQuick\nText {\n    property string caption\n    wrapMode: Text.Wrap\n}\n"


def run(files):
    files = dict(files)
    files.setdefault("app/screens/shared/qml/AppText.qml", APP_TEXT)
    return run_check("check_text_formats.py", files)


class CheckTextFormats(unittest.TestCase):
    def test_passing(self):
        cases = [
            ("a literal", 'Text { text: "저장" }\n'),
            ("a literal through qsTr", "Label { text: qsTr('닫기') }\n"),
            ("plain stated", "Text {\n    textFormat: Text.PlainText\n    text: model.title\n}\n"),
            ("plain stated on one line", "Text { textFormat: Text.PlainText; text: name; elide: Text.ElideRight }\n"),
            ("styled stated", "Text {\n    textFormat: Text.StyledText\n    text: view.escaped(memo)\n}\n"),
            ("an edit stating rich", "TextEdit { textFormat: TextEdit.RichText; text: line.html }\n"),
            ("AppText is plain by default", "Item {\n    AppText { text: note.title }\n}\n"),
            ("a component made on AppText", "AppText { text: root.label }\n"),
            ("a text bound inside a nested object is the inner one's",
             "Text {\n    textFormat: Text.PlainText\n    text: a\n    Rectangle { property string text: b }\n}\n"),
            ("markup in a comment or a string does not open an object",
             '// Text { text: x }\nRectangle { property string s: "Text { text: y }" }\n'),
            ("a text given from script to a plain item",
             "Item {\n    function show(m) { note.text = m }\n    AppText { id: note }\n}\n"),
            ("a field given its text from script", "Item {\n    function f(m) { field.text = m }\n    TextField { id: field }\n}\n"),
            ("a property named like text", "Text { property string textStyle: style; text: \"제목\" }\n"),
            ("a binding block of a Text's other property",
             'Text {\n    text: "고정"\n    color: { if (a) return Theme.ink; return Theme.outline }\n}\n'),
        ]
        for why, qml in cases:
            with self.subTest(why):
                code, out = run({"app/screens/home/qml/A.qml": "import QtQuick\n" + qml})
                self.assertEqual(code, 0, out)

    def test_stopped(self):
        cases = [
            ("a model's title", "Text {\n    text: model.title\n}\n", 3),
            ("a Label's user name", "Item {\n    Label { text: speaker.name; elide: Text.ElideRight }\n}\n", 3),
            ("an expression of literals and data", 'Text { text: "메모 " + count + "개" }\n', 2),
            ("a binding block", "Text {\n    text: {\n        return note.memo\n    }\n}\n", 3),
            ("a delegate", "ListView {\n    delegate: Text { text: modelData }\n}\n", 3),
            ("an edit", "TextEdit {\n    readOnly: true\n    text: note.content\n}\n", 4),
            ("a text area", "TextArea { text: draft }\n", 2),
            ("a qualified control", "import QtQuick.Controls as C\nC.Label { text: file.name }\n", 3),
            ("the inner text, not the outer one",
             "Text {\n    textFormat: Text.PlainText\n    text: a\n    Text { text: b }\n}\n", 5),
            ("a screen's own text component that is not plain", "Caption { text: memo }\n", 2),
            ("a text given from script",
             "Item {\n    function show(m) { snack.text = m }\n    Text { id: snack; color: Theme.ink }\n}\n", 4),
        ]
        for why, qml, line in cases:
            with self.subTest(why):
                code, out = run({"app/screens/home/qml/A.qml": "import QtQuick\n" + qml,
                                 "app/screens/home/qml/Caption.qml": RICH_ROOT})
                self.assertEqual(code, 1, out)
                self.assertIn("app/screens/home/qml/A.qml:%d:" % line, out)
                self.assertIn("without a textFormat", out)
                self.assertEqual(out.count("without a textFormat"), 1, out)

    def test_host_screens_are_checked_and_other_trees_are_not(self):
        code, out = run({"host/services/qml/Chooser.qml": "import QtQuick\nText { text: fileName }\n"})
        self.assertEqual(code, 1, out)
        self.assertIn("host/services/qml/Chooser.qml:2:", out)
        code, out = run({"tests/app/Fixture.qml": "import QtQuick\nText { text: fileName }\n"})
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
