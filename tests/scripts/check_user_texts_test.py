#!/usr/bin/env python3
"""The user-text check on small trees: what it lets through and what it stops."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tree_fixture import run_check  # noqa: E402


def run(files):
    return run_check("check_user_texts.py", files)


EXCEPTIONS = "#pragma once\nORV_DECLARE_EXCEPTION(WavWriteException, AppException)\n"


class CheckUserTexts(unittest.TestCase):
    def test_stopped(self):
        cases = [
            ("app/a/A.qml", 'Text { text: "Finder에서 보기" }\n', "names the Mac"),
            ("app/a/A.qml", "Text { text: '이 Mac에서만' }\n", "names the Mac"),
            ("app/a/A.qml", 'Text { text: `macOS 권한` }\n', "names the Mac"),
            ("app/a/b.cpp", 'auto s = QStringLiteral("이 Mac 안에서만 처리됩니다");\n', "names the Mac"),
            ("app/a/b.cpp", 'auto k = QStringLiteral("⌥⌘J");\n', "names the Mac"),
            ("app/a/b.cpp", 'auto t = QStringLiteral("등록하지 못했습니다 (OSStatus ");\n', "names the Mac"),
            ("host/c.cpp", 'auto t = QStringLiteral("녹음 실패: WavWriteException");\n', "names the type WavWriteException"),
            ("app/a/A.qml", 'Text { text: "오류: std::runtime_error" }\n', "names the type std::runtime_error"),
        ]
        for path, text, why in cases:
            with self.subTest(text=text):
                code, out = run({"app/core/e.h": EXCEPTIONS, path: text})
                self.assertEqual(code, 1, out)
                self.assertIn(why, out)

    def test_let_through(self):
        code, out = run({
            "app/core/e.h": EXCEPTIONS,
            # Log lines, keys and identifiers are not shown to the user.
            "app/a/b.cpp": '// 이 Mac에서만 (a comment)\n'
                           'log(QStringLiteral("[Recorder] WavWriteException on the Mac track"));\n'
                           'QTextBoundaryFinder f; revealInFinder(x);\n'
                           'if (type == u"WavWriteException") {}\n'
                           "char q = '\"'; auto s = QStringLiteral(\"파일 관리자에서 보기\");\n",
            "app/a/A.qml": '/* "Finder" */ Text { text: "이 컴퓨터 안에서만"; objectName: "machine-row" }\n',
        })
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
