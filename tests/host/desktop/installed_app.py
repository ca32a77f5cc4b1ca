"""Installing the program into a prefix and running it on a fresh HOME."""
import os
import signal
import subprocess
import threading
import time
from pathlib import Path

# Libraries that come with the program, never from the system.
OWN_LIBRARIES = ("liborvane_app.so", "liblm_runtime.so", "libsk_shim.so", "libsk_whisper.so", "libwhisper.so",
                 "libggml", "libllama", "libonnxruntime.so", "vec0.so")


def install(build, prefix):
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    return prefix


def runpath(binary):
    out = subprocess.run(["readelf", "-d", str(binary)], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "(RUNPATH)" in line or "(RPATH)" in line:
            return line.split("[", 1)[1].rstrip("]").strip()
    return ""


class FreshHome:
    """A HOME and a runtime folder no earlier run has touched."""

    def __init__(self, tmp):
        self.home = Path(tmp) / "home"
        self.runtime = Path(tmp) / "run"
        self.home.mkdir(parents=True, exist_ok=True)
        self.runtime.mkdir(mode=0o700, parents=True, exist_ok=True)
        os.chmod(self.runtime, 0o700)

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("ORVANE_", "SK_", "SKH_", "SKW_", "XDG_", "DBUS_", "PULSE_", "QML", "QT_"))}
        env.update({"HOME": str(self.home), "XDG_RUNTIME_DIR": str(self.runtime), "LANG": "C.UTF-8"})
        env.update(extra or {})
        return env

    def support_dir(self):
        return self.home / ".local/share/net.kestrin.orvane"


class Running:
    def __init__(self, popen):
        self.popen = popen
        self.pid = popen.pid
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.popen.stdout:
            with self.lock:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))

    def log_text(self):
        with self.lock:
            return "\n".join(self.lines[-200:])

    def has(self, text, since=0):
        with self.lock:
            return any(text in l for l in self.lines[since:])

    def line_count(self):
        with self.lock:
            return len(self.lines)


def start(prefix, home, extra_env=None, args=()):
    popen = subprocess.Popen([str(Path(prefix) / "bin/orvane"), *args], env=home.env(extra_env),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=str(home.home))
    return Running(popen)


def wait_for_line(proc, text, timeout, since=0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.has(text, since):
            return True
        if proc.popen.poll() is not None:
            time.sleep(0.2)
            return True if proc.has(text, since) else None
        time.sleep(0.2)
    return None


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        for task in Path(f"/proc/{p}/task").glob("*/children"):
            try:
                todo += [int(c) for c in task.read_text().split()]
            except OSError:
                pass
    return found


def mapped_files(pid):
    files = set()
    for p in descendants(pid):
        try:
            for line in Path(f"/proc/{p}/maps").read_text().splitlines():
                parts = line.split(None, 5)
                if len(parts) == 6 and parts[5].startswith("/"):
                    files.add(parts[5].replace(" (deleted)", ""))
        except OSError:
            pass
    return files


def own_libraries_outside(pid, prefix, build):
    prefix = str(Path(prefix).resolve())
    outside = []
    for f in sorted(mapped_files(pid)):
        name = os.path.basename(f)
        if (name.startswith(OWN_LIBRARIES) or f.startswith(str(build))) and not f.startswith(prefix):
            outside.append(f)
    return outside


def stop(proc, timeout=30):
    if proc.popen.poll() is None:
        proc.popen.send_signal(signal.SIGTERM)
        try:
            proc.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.popen.kill()
            proc.popen.wait()
    return proc.popen.returncode
