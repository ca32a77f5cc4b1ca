#!/usr/bin/env python3
"""The include check on small trees: what it lets through and what it stops."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_includes.py")


def run(files, boundaries):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        spec = os.path.join(root, "boundaries.txt")
        with open(spec, "w", encoding="utf-8") as f:
            f.write(boundaries)
        done = subprocess.run([sys.executable, CHECK, root, spec], capture_output=True, text=True)
        return done.returncode, done.stdout


LAYERS = "app: \napp/core: \napp/database: app/core\napp/speech: app/core app/database\napp/speech/engine: app/speech app/core\n"


class CheckIncludes(unittest.TestCase):
    def test_declared_includes_pass(self):
        code, out = run({
            "app/core/a.h": "#pragma once\n#include <QString>\n#include \"a_impl.h\"\n",
            "app/core/a_impl.h": "#pragma once\n",
            "app/database/b.h": "#include \"app/core/a.h\"\n#include \"generated/nowhere.h\"\n",
            "app/speech/engine/e.h": "#include \"app/speech/s.h\"\n#include \"app/speech/engine/f.h\"\n",
            "app/speech/engine/f.h": "",
            "app/speech/s.h": "#include \"app/database/b.h\"\n",
            "app/library.cpp": "",
        }, LAYERS)
        self.assertEqual(code, 0, out)

    def test_undeclared_includes_fail_with_file_line_and_folders(self):
        cases = [
            ("core reaching up", {"app/core/a.h": "\n#include \"app/database/b.h\"\n", "app/database/b.h": ""},
             "app/core/a.h:2: includes app/database/b.h from app/database, which app/core does not declare"),
            # A nested folder is a module of its own: the parent may not reach into it unless declared.
            ("parent into nested", {"app/speech/s.h": "#include \"app/speech/engine/e.h\"\n",
                                    "app/speech/engine/e.h": ""},
             "app/speech/s.h:1: includes app/speech/engine/e.h from app/speech/engine"),
            # Nor does a nested folder inherit what its parent may include.
            ("nested skips a layer", {"app/speech/engine/e.h": "#include \"app/database/b.h\"\n",
                                      "app/database/b.h": ""},
             "which app/speech/engine does not declare"),
            ("undeclared folder", {"app/notes/n.h": "#include \"app/core/a.h\"\n", "app/core/a.h": ""},
             "app/notes/n.h: its folder declares no boundary"),
        ]
        for what, files, want in cases:
            with self.subTest(what):
                code, out = run(files, LAYERS)
                self.assertEqual(code, 1, out)
                self.assertIn(want, out)


if __name__ == "__main__":
    unittest.main()
