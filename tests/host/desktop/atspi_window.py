"""The program's window as an assistive technology sees it: the accessibility
tree over AT-SPI, buttons pressed by their action, as a screen reader user
would press them."""
import os
import subprocess
import time


def start_bus(env):
    """The accessibility bus inside the private session bus: asking for its
    address starts it (the session bus activates at-spi-bus-launcher, which
    ends with that bus)."""
    deadline = time.monotonic() + 20
    while True:
        probe = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                "org.a11y.Bus.GetAddress"], env=env, capture_output=True, text=True)
        if probe.returncode == 0:
            return
        if time.monotonic() >= deadline:
            raise RuntimeError("the accessibility bus did not start: " + probe.stderr)
        time.sleep(0.2)


def connect(env):
    """pyatspi on the session of env (it reads the bus address when imported)."""
    for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
        if key in env:
            os.environ[key] = env[key]
    import pyatspi  # noqa: E402  (only now does the session exist)
    return pyatspi


class Window:
    def __init__(self, pyatspi, pid):
        self.a = pyatspi
        self.pid = pid

    def app(self):
        desktop = self.a.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:
                pass
        return None

    def _walk(self, node, depth=0):
        if node is None or depth > 80:
            return
        yield node
        try:
            count = node.childCount
        except Exception:
            return
        for i in range(count):
            try:
                child = node.getChildAtIndex(i)
            except Exception:
                continue
            yield from self._walk(child, depth + 1)

    def nodes(self):
        app = self.app()
        return list(self._walk(app)) if app else []

    def _showing(self, node):
        try:
            return node.getState().contains(self.a.STATE_SHOWING)
        except Exception:
            return False

    def _enabled(self, node):
        try:
            return node.getState().contains(self.a.STATE_ENABLED)
        except Exception:
            return False

    def find(self, name, role=None, timeout=30, exact=True, enabled=False):
        """The first showing node named name (of the role when given, and
        enabled when asked)."""
        deadline = time.monotonic() + timeout
        while True:
            for node in self.nodes():
                try:
                    n = node.name or ""
                    if (n == name if exact else name in n) and (role is None or node.getRole() == role) \
                            and self._showing(node) and (not enabled or self._enabled(node)):
                        return node
                except Exception:
                    continue
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.5)

    def press(self, name, timeout=30):
        """Presses the showing button named name; False when there is none."""
        node = self.find(name, self.a.ROLE_PUSH_BUTTON, timeout, enabled=True)
        if node is None:
            return False
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("press", "Press", "click"):
                return action.doAction(i)
        return action.doAction(0)

    def focus_field(self, role, timeout=30, last=False):
        """Focuses the showing field of the role (the last one when asked:
        a dialog's comes after the window's) and its window, for the keyboard."""
        node = None
        deadline = time.monotonic() + timeout
        while node is None:
            fields = [n for n in self.nodes() if self._role(n) == role and self._showing(n)]
            node = (fields[-1] if last else fields[0]) if fields else None
            if node is None:
                if time.monotonic() >= deadline:
                    return False
                time.sleep(0.5)
        node.queryComponent().grabFocus()
        wid = subprocess.run(["xdotool", "search", "--pid", str(self.pid), "--onlyvisible", "--class", ""],
                             capture_output=True, text=True).stdout.split()
        if wid:
            subprocess.run(["xdotool", "windowfocus", "--sync", wid[-1]], check=False)
        return True

    def field_length(self, role, last=False):
        """How many characters the showing field of the role holds (a password
        field tells its length, not its text); None without such a field."""
        fields = [n for n in self.nodes() if self._role(n) == role and self._showing(n)]
        if not fields:
            return None
        try:
            return (fields[-1] if last else fields[0]).queryText().characterCount
        except Exception:
            return None

    def paste_into(self, role, timeout=30, last=False, attempts=3):
        """Pastes the clipboard into the showing field of the role and waits
        until the field holds it. Focus over the accessibility bus and keys over
        the X server travel apart: on a busy machine the keys can come before
        the focus does, so the paste is checked, and tried again when lost."""
        for _ in range(attempts):
            if not self.focus_field(role, timeout, last):
                return False
            self.keys("ctrl+v")
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                if (self.field_length(role, last) or 0) > 0:
                    return True
                time.sleep(0.2)
        return False

    @staticmethod
    def keys(*keys):
        """Key presses on the X server's keyboard ("ctrl+v", "Return")."""
        subprocess.run(["xdotool", "key", "--delay", "30", *keys], check=True)

    def type_into(self, role, text, timeout=30, last=False):
        """Types text into the showing field of the role with the keyboard
        (the X server's, as a user types)."""
        if not self.focus_field(role, timeout, last):
            return False
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)
        return True

    @staticmethod
    def _role(node):
        try:
            return node.getRole()
        except Exception:
            return None

    def names(self):
        out = []
        for node in self.nodes():
            try:
                if node.name and self._showing(node):
                    out.append(f"{node.getRoleName()}: {node.name}")
            except Exception:
                pass
        return out
