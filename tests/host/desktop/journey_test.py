#!/usr/bin/env python3
"""The installed program as a new user meets it, on a fresh HOME under a
private X server, session bus and sound server: the first run shows the
setup; with the models placed as files it starts to its main window with the
language-model worker loaded from the prefix; a restart finds the same state.
Prints the memory of every process at the main window.

    journey_test.py BUILD_DIR SOURCE_DIR [--mask MODULE]

--mask A,B,... hides installed QML modules (stand-ins whose plugins do not
exist come first on the import path): the first run must then report QML
faults, and this exits 0 only when it does. Modules the program links are
registered without their plugin, so masking only reaches those loaded at run
time (the controls' styles, the dialogs' fallback).
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import installed_app  # noqa: E402

# The built-in catalog's files, placed as the download would leave them; only
# their size is checked at start-up, so small random-weight fixtures are
# padded (sparsely) to it.
LLM = ("gemma-4-e2b", "2026-05", "gemma-4-E2B-it-Q4_K_M.gguf", 3106738272)


class Session:
    """Xvfb, a session bus and PulseAudio with a null sink, all private."""

    def __init__(self, tmp, home):
        self.procs = []
        self.env = {}
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.procs.append(xvfb)
        self.env["DISPLAY"] = ":" + xvfb.stdout.readline().decode().strip()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=home.env())
        self.procs.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        self.pulse_env = home.env(self.env)
        subprocess.run(["pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "-n",
                        "--load=module-native-protocol-unix", "--load=module-null-sink sink_name=journey",
                        "--load=module-always-sink"], env=self.pulse_env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The microphone hears what is played into the null sink.
        subprocess.run(["pactl", "set-default-sink", "journey"], env=self.pulse_env, check=True)
        subprocess.run(["pactl", "set-default-source", "journey.monitor"], env=self.pulse_env, check=True)

    def close(self):
        subprocess.run(["pactl", "exit"], env=self.pulse_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for p in self.procs:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()


def place(path, fixture, size):
    path.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(fixture, path)
    with open(path, "r+b") as f:
        f.truncate(size)


def choose_model(support, model_id):
    db = sqlite3.connect(support / "app.db")
    try:
        row = db.execute("SELECT value FROM settings WHERE key = 'app_settings'").fetchone()
        settings = json.loads(row[0]) if row else {}
        settings["modelId"] = model_id
        db.execute("INSERT INTO settings (key, value) VALUES ('app_settings', ?) "
                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value", (json.dumps(settings),))
        db.commit()
    finally:
        db.close()


def started_from(folder):
    """Processes whose program lies under the folder (the knowledge helper
    runs detached from the copy the app installs in its support folder)."""
    pids = []
    for d in Path("/proc").iterdir():
        if d.name.isdigit():
            try:
                if os.readlink(d / "exe").startswith(str(folder)):
                    pids.append(int(d.name))
            except OSError:
                pass
    return pids


def memory_of(pid, home):
    """(name, RSS MiB, PSS MiB) of the process, its descendants and the helper."""
    rows = []
    pids = installed_app.descendants(pid)
    for p in pids + [h for h in started_from(home.home) if h not in pids]:
        try:
            name = Path(f"/proc/{p}/cmdline").read_bytes().split(b"\0")
            label = " ".join(os.path.basename(x.decode()) for x in name[:2] if x)
            fields = dict(l.split(":", 1) for l in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines()[1:])
            rss = int(fields["Rss"].split()[0]) // 1024
            pss = int(fields["Pss"].split()[0]) // 1024
            rows.append((label, rss, pss))
        except (OSError, KeyError, ValueError):
            pass
    return rows


QML_FAULTS = ("is not installed", "module \"", "Cannot load library", "qrc:/Orvane", "root view failed")


def qml_faults(proc, since=0):
    with proc.lock:
        lines = proc.lines[since:]
    return [l for l in lines if any(f in l for f in QML_FAULTS)]


def mask_modules(tmp, modules):
    """Stand-ins for installed modules whose plugins are missing, as on a
    machine without their packages."""
    root = Path(tmp) / "masked-qml"
    for module in modules:
        d = root / module.replace(".", "/")
        d.mkdir(parents=True)
        (d / "qmldir").write_text(f"module {module}\nplugin masked_{module.replace('.', '_')}plugin\n")
    return root


def main(argv):
    build, source = Path(argv[1]).resolve(), Path(argv[2]).resolve()
    masked = argv[argv.index("--mask") + 1] if "--mask" in argv else None
    failures = []
    with tempfile.TemporaryDirectory(prefix="orvane-journey-") as tmp:
        tmp = Path(tmp)
        prefix = installed_app.install(build, tmp / "prefix")
        home = installed_app.FreshHome(tmp)
        session = Session(tmp, home)
        env = dict(session.env)
        env["QT_QPA_PLATFORM"] = "xcb"
        if masked:
            env["QML_IMPORT_PATH"] = str(mask_modules(tmp, masked.split(",")))
        try:
            # A first run on a fresh HOME: the setup screen.
            proc = installed_app.start(prefix, home, env)
            if not installed_app.wait_for_line(proc, "[main] page onboarding", 90):
                failures.append("no setup screen on the first run:\n" + proc.log_text())
            time.sleep(2)
            failures += [f"first run: {l}" for l in qml_faults(proc)]
            installed_app.stop(proc)
            if masked:
                # Without the modules the screens cannot load, and the journey says so.
                noticed = any(f.startswith("first run: ") for f in failures)
                print("\n".join(failures))
                print(f"masked {masked}: " + ("the journey noticed" if noticed else "NOT noticed"))
                return 0 if noticed else 1

            # Models in place and chosen: the main window, the model loaded
            # by the worker from the prefix.
            support = home.support_dir()
            fixture = tmp / "llm.gguf"
            subprocess.run([str(source / "scripts/fixtures/make_gguf.py"), str(fixture), "--eos-scale", "3"], check=True,
                           stdout=subprocess.DEVNULL)
            model_id, version, name, size = LLM
            place(support / "models" / model_id / version / name, fixture, size)
            choose_model(support, model_id)
            for run in ("second run", "restart"):
                proc = installed_app.start(prefix, home, env)
                if not installed_app.wait_for_line(proc, "[main] page main", 180):
                    failures.append(f"{run}: no main window:\n" + proc.log_text())
                    installed_app.stop(proc)
                    break
                time.sleep(3)
                failures += [f"{run}: {l}" for l in qml_faults(proc)]
                outside = installed_app.own_libraries_outside(proc.pid, prefix, build)
                failures += [f"{run}: loaded from outside the prefix: {p}" for p in outside]
                if not any("lm_runtime" in f for f in installed_app.mapped_files(proc.pid)):
                    failures.append(f"{run}: no language-model runtime loaded")
                print(f"memory at the main window ({run}), MiB:")
                for label, rss, pss in memory_of(proc.pid, home):
                    print(f"  {label:40s} RSS {rss:6d}  PSS {pss:6d}")
                installed_app.stop(proc)
        finally:
            session.close()
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
