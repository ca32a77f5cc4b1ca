#!/usr/bin/env python3
"""The colour check on small trees: what it lets through and what it stops."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tree_fixture import run_check  # noqa: E402


def run(files):
    return run_check("check_colours.py", files)


class CheckColours(unittest.TestCase):
    def test_theme_colours_and_the_fixed_ones_pass(self):
        code, out = run({
            "app/screens/notes/qml/Card.qml": 'Rectangle {\n  color: Theme.surface\n  border.color: "transparent"\n'
                                              '  // was "#2F5BEA"\n  property color kind: "#4AA8F0"\n'
                                              '  property string link: "https://example.org/a//b"\n}\n',
            "app/screens/knowledge/models/graph.cpp": "QColor a(0x1E88E5); QColor b(0x9E, 0x9E, 0x9E);\n"
                                                      "/* QColor(1, 2, 3) */ QColor c = theme.primary;\n",
            "app/screens/shared/qml/Theme.qml": 'QtObject { property color ink: "#231A13" }\n',
            "host/services/qml/HudCard.qml": "property color teal: Qt.rgba(0.22, 0.76, 0.82, 1)\n",
        })
        self.assertEqual(code, 0, out)

    def test_a_colour_written_into_a_screen_fails(self):
        cases = [
            ("app/screens/home/qml/A.qml", 'Rectangle { color: "#F5F6F8" }\n', "#F5F6F8"),
            ("app/screens/home/qml/B.qml", 'Text { color: "white" }\n', '"white"'),
            ("app/screens/chat/qml/C.qml", "Rectangle { color: Qt.rgba(0, 0, 0, 0.3) }\n", "Qt.rgba"),
            ("app/startup/qml/D.qml", 'Rectangle { color: "#ff000000" }\n', "#ff000000"),
            ("app/screens/note/models/e.cpp", "QColor primary(0x2F, 0x5B, 0xEA);\n", "QColor"),
            ("app/screens/note/models/f.h", 'QColor grid = QColor(QStringLiteral("#D4D6DB"));\n', "#D4D6DB"),
            ("app/screens/chat/models/g.cpp", "format.setForeground(QColor(110, 114, 120));\n", "QColor("),
            ("app/screens/chat/models/h.cpp", "painter.setPen(Qt::black);\n", "Qt::black"),
            ("host/services/hud_view.cpp", 'html += "<b style=\\"color:#333\\">";\n', "#333"),
            ("host/qml/Main.qml", "Window { color: Qt.hsla(0.1, 0.2, 0.3, 1) }\n", "Qt.hsla"),
        ]
        for path, text, shown in cases:
            with self.subTest(path=path):
                code, out = run({path: text})
                self.assertEqual(code, 1, out)
                self.assertIn(path + ":1:", out)
                self.assertIn(shown.split("(")[0], out)


if __name__ == "__main__":
    unittest.main()
