#!/usr/bin/env python3
"""The installed program as a new user meets it, on a fresh HOME under a
private X server, session bus and sound server: the first run shows the
setup; with the models placed as files it starts to its main window with the
language-model worker loaded from the prefix. Driven through its accessibility
tree as a screen reader user would drive it, it records speech played into the
microphone, stops, and lists the note in the library; uploads a WAV, exports
the note as a note file and imports it back, both through the desktop's file
chooser; asks the chat; a restart finds the notes, the recording and the
answer. Prints the memory of every process at the main window.

    journey_test.py BUILD_DIR SOURCE_DIR [--mask MODULE]

--mask A,B,... hides installed QML modules (stand-ins whose plugins do not
exist come first on the import path): the first run must then report QML
faults, and this exits 0 only when it does. Modules the program links are
registered without their plugin, so masking only reaches those loaded at run
time (the controls' styles).
"""
import json
import os
import re
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

try:
    import gi  # noqa: F401
except ImportError:
    # The accessibility bindings are Debian's, for the system's Python.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    raise

sys.path.insert(0, str(Path(__file__).resolve().parent))
import installed_app  # noqa: E402
import atspi_window  # noqa: E402

# The built-in catalog's files, placed as the download would leave them; only
# their size is checked at start-up, so small random-weight fixtures are
# padded (sparsely) to it.
LLM = ("gemma-4-e2b", "2026-05", "gemma-4-E2B-it-Q4_K_M.gguf", 3106738272)
# The recogniser: random weights of the catalog model's shapes (whisper reads
# tensor records to the end of its file, so it cannot be padded like the
# language model); the real voice-activity model.
ASR = ("whisper-large-v3-turbo-q5_0", "2026-10", "ggml-large-v3-turbo-q5_0.bin", 574041195)
VAD = ("silero-vad-v6.2.0", "2026-10", "ggml-silero-v6.2.0.bin", 885098, "for-tests-silero-v6.2.0-ggml.bin")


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
        # Screen readers reach the window over the accessibility bus.
        atspi_window.start_bus(self.pulse_env)
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"

    def start_portal(self, program, folder):
        """The stand-in desktop file chooser: each request takes the next line
        of the answers file (paths to choose, "accept" or "cancel")."""
        self.answers = Path(folder) / "portal-answers.txt"
        self.answers.write_text("")
        self.portal_log = Path(folder) / "portal.log"
        portal = subprocess.Popen([str(program), "--answers", str(self.answers), "--log", str(Path(folder) / "portal.log")],
                                  env=self.pulse_env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.procs.append(portal)
        if portal.stdout.readline().decode().strip() != "ready":
            raise RuntimeError("the test file portal did not start")

    def requests(self):
        """The chooser requests served so far, oldest first."""
        if not self.portal_log.exists():
            return []
        return [json.loads(l) for l in self.portal_log.read_text().splitlines() if l.strip()]

    def answer(self, *paths):
        with open(self.answers, "a") as f:
            f.write("\t".join(str(p) for p in paths) + "\n")

    def play(self, wav):
        """Speech into the null sink, so the microphone hears it."""
        subprocess.run(["paplay", "--device=journey", str(wav)], env=self.pulse_env, check=True)

    def close(self):
        subprocess.run(["pactl", "exit"], env=self.pulse_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for p in reversed(self.procs):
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


def whisper_of_size(source, path, size):
    """A random-weight whisper model exactly size bytes long: the fixture
    writer's file with its vocabulary trimmed (ASCII tokens lose their last
    letter) by what it has too many."""
    path.parent.mkdir(parents=True, exist_ok=True)
    raw = path.with_name(path.name + ".raw")
    subprocess.run([sys.executable, str(source / "scripts/fixtures/make_whisper_model.py"), str(raw), "--tokens", "5"],
                   check=True, stdout=subprocess.DEVNULL)
    excess = raw.stat().st_size - size
    with open(raw, "rb") as f:
        head = bytearray(f.read(4 + 4 * 11))
        n_mel, n_fft = struct.unpack("<ii", f.read(8))
        head += struct.pack("<ii", n_mel, n_fft) + f.read(4 * n_mel * n_fft)
        (count,) = struct.unpack("<i", f.read(4))
        tokens = [f.read(struct.unpack("<I", f.read(4))[0]) for _ in range(count)]
        for i, t in enumerate(tokens):
            if excess <= 0:
                break
            if len(t) >= 2 and t.isascii():
                tokens[i] = t[:-1]
                excess -= 1
        if excess != 0:
            raise RuntimeError("cannot fit the whisper model to its catalog size")
        with open(path, "wb") as out:
            out.write(head + struct.pack("<i", count))
            for t in tokens:
                out.write(struct.pack("<I", len(t)) + t)
            shutil.copyfileobj(f, out, 1 << 22)
    raw.unlink()
    if path.stat().st_size != size:
        raise RuntimeError(f"whisper model of {path.stat().st_size} bytes, not {size}")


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


def notes_in(support):
    """{id: title} of the notes the library keeps."""
    db = sqlite3.connect(support / "app.db")
    try:
        cols = [r[1] for r in db.execute("PRAGMA table_info(meetings)")]
        live = " WHERE deleted_at IS NULL" if "deleted_at" in cols else ""
        return {r[0]: r[1] or "" for r in db.execute("SELECT id, title FROM meetings" + live)}
    finally:
        db.close()


def shown_title(title):
    """The title as the list shows it: a default "회의 <date> <time>" reads as
    the part of the day the meeting began in."""
    m = re.fullmatch(r"(?:미팅|회의) \d{4}-\d{2}-\d{2} (\d{2}):\d{2}", (title or "").strip())
    if not m:
        return title
    hour = int(m.group(1))
    return ("새벽" if hour < 6 else "오전" if hour < 12 else "오후" if hour < 18 else "저녁") + " 회의"


def tracks_in(support):
    """The recorded audio files, with their sizes."""
    return {p: p.stat().st_size for p in support.rglob("*.wav") if "models" not in p.relative_to(support).parts}


def wait_until(check, timeout, step=0.5):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def record(session, window, proc, support, speech, failures):
    """Records the speech from the sidebar's record button to the dock's stop;
    returns the new note's id."""
    before = set(notes_in(support))
    if not window.press("녹음하기", 60):
        failures.append("record: no 녹음하기 button:\n  " + "\n  ".join(window.names()))
        return None
    # Stop can be pressed once the capture runs (the speech models load first).
    if window.find("종료", window.a.ROLE_PUSH_BUTTON, 120, enabled=True) is None:
        failures.append("record: the recording never started:\n  " + "\n  ".join(window.names()))
        return None
    time.sleep(1)
    session.play(speech)
    time.sleep(1)
    if not window.press("종료", 10):
        failures.append("record: no 종료 button while recording")
        return None
    new = wait_until(lambda: set(notes_in(support)) - before, 60)
    if not new:
        failures.append("record: no note after stopping")
        return None
    note = next(iter(new))
    if window.find("종료", window.a.ROLE_PUSH_BUTTON, 0) is not None and not wait_until(
            lambda: window.find("종료", window.a.ROLE_PUSH_BUTTON, 0) is None, 60):
        failures.append("record: still recording a minute after 종료")
    # Speech the recogniser could not take live it recognises after the
    # meeting; the note has all its lines once it says it caught up.
    if proc.has(f"kept span(s) of {note}") and not installed_app.wait_for_line(proc, f"caught up with {note}", 120):
        failures.append(f"record: the recogniser did not catch up with {note} in two minutes")
    # A few seconds of speech at 16 kHz or more: well over 100 kB of samples.
    tracks = wait_until(lambda: {p: n for p, n in tracks_in(support).items() if note in str(p) and n > 100_000}, 30)
    if not tracks:
        failures.append(f"record: no recorded track for {note}: {tracks_in(support)}")
    return note


def upload(session, window, support, wav, failures):
    """Uploads the WAV from the new-note menu through the desktop's file
    chooser; returns the new note's id."""
    before = set(notes_in(support))
    session.answer(wav)
    if not window.press("새 노트", 30) or not window.press("파일 업로드", 10):
        failures.append("upload: no 새 노트 > 파일 업로드:\n  " + "\n  ".join(window.names()))
        return None
    if not window.press("업로드", 30):
        failures.append("upload: no 업로드 button after choosing the file:\n  " + "\n  ".join(window.names()))
        return None
    new = wait_until(lambda: set(notes_in(support)) - before, 120)
    if not new:
        failures.append("upload: no note for the uploaded file")
        return None
    return next(iter(new))


def chat_answers(support):
    db = sqlite3.connect(support / "app.db")
    try:
        cols = [r[1] for r in db.execute("PRAGMA table_info(chat_messages)")]
        if "role" not in cols:
            return []
        text = "content" if "content" in cols else "text"
        return [r[0] for r in db.execute(f"SELECT {text} FROM chat_messages WHERE role != 'user'")]
    finally:
        db.close()


def ask(window, support, failures):
    """Asks the chat a question by typing it and pressing send; the
    random-weight model answers something."""
    if not window.press("질문하기", 30):
        failures.append("chat: no 질문하기 entry in the sidebar")
        return
    if not window.type_into(window.a.ROLE_TEXT, "What did the speaker ask of his country?"):
        failures.append("chat: no input field:\n  " + "\n  ".join(window.names()))
        return
    if not window.press("보내기", 10):
        failures.append("chat: no 보내기 button after typing")
        return
    if not wait_until(lambda: chat_answers(support), 180):
        failures.append("chat: no answer stored three minutes after asking:\n  " + "\n  ".join(window.names()))


def note_content(support, note):
    """What a note file carries of the note: its title, memo and transcript."""
    db = sqlite3.connect(support / "app.db")
    try:
        title, memo = db.execute("SELECT title, memo FROM meetings WHERE id = ?", (note,)).fetchone()
        lines = db.execute("SELECT source, start_ms, end_ms, content FROM transcript_segments WHERE meeting_id = ? "
                           "ORDER BY start_ms, id", (note,)).fetchall()
        return {"title": title, "memo": memo or "", "lines": lines}
    finally:
        db.close()


def export_and_import(session, window, support, note, folder, failures):
    """Saves the note as a note file, locked with the share dialog's password,
    through the desktop's save dialog into another folder, and imports that
    file back from the received notes' button through the desktop's chooser
    (note files, "가져오기") and the password prompt (the password
    copied in the one dialog and pasted in the other); returns the imported
    note."""
    title = notes_in(support).get(note)
    if not open_from_library(window, title, failures, "export", playable=False, stay=True):
        return None
    if not window.press("공유 (노트 파일)", 10):
        failures.append("export: no 공유 (노트 파일) button on the note")
        return None
    if window.find("저장", window.a.ROLE_PUSH_BUTTON, 30, enabled=True) is None:
        failures.append("export: no 저장 in the share dialog:\n  " + "\n  ".join(window.names()))
        return None
    # The file is locked with the dialog's password; the user copies it to
    # paste it where the file is opened.
    if not window.press("비밀번호 복사", 10):
        failures.append("export: no 비밀번호 복사 in the share dialog")
        return None
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / "내보낸 노트.sknote"
    session.answer(target)
    # Lines the recogniser still adds may or may not make it into the file;
    # those the note has now must. (A late system line can also take the
    # place of its microphone echo after the file is written.)
    at_export = note_content(support, note)
    window.press("저장", 10)
    if not wait_until(lambda: target.exists() and target.stat().st_size > 0, 60):
        failures.append(f"export: nothing written to {target}: {sorted(p.name for p in folder.iterdir())}")
        return None
    if window.find("닫기", window.a.ROLE_PUSH_BUTTON, 2) is not None:
        window.press("닫기", 5)
    window.press("목록으로", 10)

    before = set(notes_in(support))
    session.answer(target)
    if not window.press("공유 받은 노트", 10) or not window.press("노트 파일 가져오기", 30):
        failures.append("import: no 공유 받은 노트 > 노트 파일 가져오기:\n  " + "\n  ".join(window.names()))
        return None
    # Note files alone: the desktop's chooser at once, saying what it does.
    if window.find("비밀번호 입력", window.a.ROLE_DIALOG, 30) is None:
        failures.append("import: the locked note file did not ask for its password:\n  " + "\n  ".join(window.names()))
        return None
    opened = [r for r in session.requests() if r.get("method") == "OpenFile"]
    options = opened[-1].get("options", {}) if opened else {}
    if options.get("accept_label") != "가져오기" or not str(options.get("filters", "")).count("*.sknote"):
        failures.append(f"import: the chooser does not say it imports note files: {options}")
    # An empty password skips the file without a word, so the paste must
    # have landed before 열기 is pressed.
    role = window.a.ROLE_PASSWORD_TEXT if wait_until(
        lambda: window.field_length(window.a.ROLE_PASSWORD_TEXT, last=True) is not None, 5) else window.a.ROLE_TEXT
    if not window.paste_into(role, 5, last=True):
        failures.append("import: the copied password did not reach the password field:\n  " +
                        "\n  ".join(window.names()))
        return None
    if not window.press("열기", 10):
        failures.append("import: no 열기 in the password dialog")
        return None
    new = wait_until(lambda: set(notes_in(support)) - before, 60)
    if not new:
        failures.append("import: the note file came back as no note:\n  " + "\n  ".join(window.names()))
        return None
    imported = next(iter(new))
    sent, received = note_content(support, note), note_content(support, imported)
    if received["title"] != sent["title"] or received["memo"] != sent["memo"] or \
            not set(at_export["lines"]) <= set(received["lines"]) <= set(at_export["lines"]) | set(sent["lines"]):
        failures.append(f"import: the imported note is not the exported one:\n  when exported: {at_export}\n"
                        f"  now: {sent}\n  imported: {received}")
    # The recording travels with the note, sample for sample (its tracks are
    # moved in once the note is written).
    def tracks_of(meeting):
        return {p.name: p.read_bytes() for p in tracks_in(support) if meeting in str(p)}
    sent_tracks = tracks_of(note)
    received_tracks = wait_until(lambda: tracks_of(imported) if tracks_of(imported) == sent_tracks else None, 30) or \
        tracks_of(imported)
    print(f"note file round trip: {len(received['lines'])} transcript lines, tracks {sorted(received_tracks)}")
    if not received_tracks or received_tracks != sent_tracks:
        failures.append(f"import: the recording did not come back whole: {sorted(sent_tracks)} sent, "
                        f"{sorted(received_tracks)} received:\n  " + "\n  ".join(
                            str(p.relative_to(support)) for p in tracks_in(support)))
    # The import opens the note it made.
    if not window.press("목록으로", 30):
        failures.append(f"import: \"{title}\" was not opened after the import:\n  " + "\n  ".join(window.names()))
    return imported


def open_from_library(window, title, failures, when, playable, stay=False, section="전체 노트"):
    """Opens the note from the library's list; a recorded note has a player."""
    if not window.press(section, 30):
        failures.append(f"{when}: no {section} entry in the sidebar")
        return False
    if not title:
        failures.append(f"{when}: a note has no title")
        return False
    if not window.press(shown_title(title), 30):
        failures.append(f"{when}: the library does not list \"{title}\":\n  " + "\n  ".join(window.names()))
        return False
    if window.find("목록으로", window.a.ROLE_PUSH_BUTTON, 30) is None:
        failures.append(f"{when}: \"{title}\" did not open:\n  " + "\n  ".join(window.names()))
        return False
    if playable and window.find("5초 뒤로", window.a.ROLE_PUSH_BUTTON, 30) is None:
        failures.append(f"{when}: \"{title}\" opened without its recording's player")
    if not stay:
        window.press("목록으로", 10)
    return True


QML_FAULTS = ("is not installed", "module \"", "Cannot load library", "qrc:/", "root view failed", "TypeError",
              "ReferenceError", "file:/")


def qml_faults(proc, since=0):
    """Every QML warning or error the program printed, up to its end once stopped."""
    if proc.popen.poll() is not None:
        proc.reader.join(10)
    with proc.lock:
        lines = proc.lines[since:]
    return [l for l in lines if any(f in l for f in QML_FAULTS)]


def print_diagnostics(run, proc, support):
    """What the app told the user and what it logged, for a failed journey:
    its notifications, the console's tail and the meeting log's tail."""
    print(f"--- {run}: the app's notifications")
    try:
        db = sqlite3.connect(support / "app.db")
        try:
            for kind, title, body, failed in db.execute(
                    "SELECT kind, title, body, failed FROM app_notifications ORDER BY created_at"):
                print(f"  [{kind}{' failed' if failed else ''}] {title}: {body or ''}")
        finally:
            db.close()
    except sqlite3.Error as e:
        print(f"  (unreadable: {e})")
    with proc.lock:
        tail = proc.lines[-80:]
    print(f"--- {run}: the console's last {len(tail)} lines")
    print("\n".join("  " + l for l in tail))
    log = support / "logs/meeting.log"
    if log.exists():
        lines = log.read_text(errors="replace").splitlines()[-40:]
        print(f"--- {run}: meeting.log's last {len(lines)} lines")
        print("\n".join("  " + l for l in lines))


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
        session.start_portal(build / "bin/test_file_portal", tmp)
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
            installed_app.stop(proc)
            failures += [f"first run: {l}" for l in qml_faults(proc)]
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
            asr_id, asr_version, asr_name, asr_size = ASR
            whisper_of_size(source, support / "models" / asr_id / asr_version / asr_name, asr_size)
            vad_id, vad_version, vad_name, vad_size, vad_data = VAD
            place(support / "models" / vad_id / vad_version / vad_name, source / "tests/data/whisper" / vad_data, vad_size)
            choose_model(support, model_id)
            pyatspi = atspi_window.connect(home.env(env))
            notes, answered = [], False
            for run in ("second run", "restart"):
                failed_before = len(failures)
                proc = installed_app.start(prefix, home, env)
                if not installed_app.wait_for_line(proc, "[main] page main", 180):
                    failures.append(f"{run}: no main window:\n" + proc.log_text())
                    installed_app.stop(proc)
                    break
                time.sleep(3)
                outside = installed_app.own_libraries_outside(proc.pid, prefix, build)
                failures += [f"{run}: loaded from outside the prefix: {p}" for p in outside]
                if not any("lm_runtime" in f for f in installed_app.mapped_files(proc.pid)):
                    failures.append(f"{run}: no language-model runtime loaded")
                print(f"memory at the main window ({run}), MiB:")
                for label, rss, pss in memory_of(proc.pid, home):
                    print(f"  {label:40s} RSS {rss:6d}  PSS {pss:6d}")
                window = atspi_window.Window(pyatspi, proc.pid)
                if wait_until(window.app, 30) is None:
                    failures.append(f"{run}: the window is not on the accessibility bus")
                elif run == "second run":
                    speech = source / "tests/data/whisper/jfk.wav"
                    notes.append(record(session, window, proc, support, speech, failures))
                    uploaded = tmp / "home" / "회의 녹음.wav"
                    shutil.copyfile(speech, uploaded)
                    notes.append(upload(session, window, support, uploaded, failures))
                    if notes[0]:
                        notes.append(export_and_import(session, window, support, notes[0], tmp / "home/내보내기",
                                                       failures))
                    ask(window, support, failures)
                    answered = bool(chat_answers(support))
                elif answered and not chat_answers(support):
                    failures.append(f"{run}: the chat's answer is gone")
                for note in notes:
                    title = notes_in(support).get(note) if note else None
                    if note and title is None:
                        failures.append(f"{run}: the note {note} is gone")
                    elif note:
                        received = len(notes) > 2 and note == notes[2]
                        open_from_library(window, title, failures, run, playable=note == notes[0],
                                          section="공유 받은 노트" if received else "전체 노트")
                if notes and notes[0] and not any(notes[0] in str(p) for p in tracks_in(support)):
                    failures.append(f"{run}: the recording of {notes[0]} is gone")
                installed_app.stop(proc)
                failures += [f"{run}: {l}" for l in qml_faults(proc)]
                if len(failures) > failed_before:
                    print_diagnostics(run, proc, support)
        finally:
            session.close()
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
