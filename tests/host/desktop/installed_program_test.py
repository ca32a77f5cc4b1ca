#!/usr/bin/env python3
"""`cmake --install` into a temporary prefix gives a program that runs from
that prefix alone: it starts on a fresh HOME to its first screen, with its
libraries loaded from the prefix.

    installed_program_test.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import installed_app  # noqa: E402

EXPECTED = [
    "bin/orvane", "bin/orvane-worker", "bin/skylance_helper",
    "lib/liborvane_app.so", "lib/liblm_runtime.so", "lib/libsk_shim.so", "lib/libsk_whisper.so",
    "lib/libwhisper.so", "lib/libonnxruntime.so.1", "lib/vec0.so", "lib/llama/libllama.v0.4.0.so",
    "share/orvane/phosphor/regular/Phosphor.ttf",
    "share/applications/net.kestrin.orvane.desktop",
    "share/metainfo/net.kestrin.orvane.metainfo.xml",
    "share/icons/hicolor/scalable/apps/net.kestrin.orvane.svg",
]


def main(argv):
    build = Path(argv[1]).resolve()
    failures = []
    with tempfile.TemporaryDirectory(prefix="orvane-install-") as tmp:
        prefix = installed_app.install(build, Path(tmp) / "prefix")
        failures += [f"{p} is not installed" for p in EXPECTED if not (prefix / p).exists()]
        for exe in ("bin/orvane", "bin/orvane-worker", "bin/skylance_helper"):
            runpath = installed_app.runpath(prefix / exe)
            if runpath != "$ORIGIN/../lib":
                failures.append(f"{exe} has the run path {runpath!r}")

        home = installed_app.FreshHome(Path(tmp))
        proc = installed_app.start(prefix, home, {"QT_QPA_PLATFORM": "offscreen"})
        try:
            log = installed_app.wait_for_line(proc, "[main] page onboarding", 90)
            if log is None:
                failures.append("the installed program did not reach its first screen:\n" + proc.log_text())
            else:
                outside = installed_app.own_libraries_outside(proc.pid, prefix, build)
                failures += [f"loaded from outside the prefix: {p}" for p in outside]
        finally:
            installed_app.stop(proc)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
