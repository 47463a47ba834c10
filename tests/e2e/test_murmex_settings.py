"""The real murmex-settings binary, started as a user would, under Xvfb with a window manager.

    python3 test_murmex_settings.py BINARY [--web]

--web: the web-page module was built, so web-page mode is tested too.
"""
import ctypes
import http.server
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11ysession import A11ySession  # noqa: E402
from screen import accent_button, grab_x, keep  # noqa: E402
from xsession import XSession, run_x, wait_for  # noqa: E402

BINARY = None
WEB = "--web" in sys.argv
TITLE = "Murmex Settings"


class FileWatch:
    """Reports every open or read of one file (inotify), whoever does it, root included."""
    IN_ACCESS = 0x001
    IN_OPEN = 0x020

    def __init__(self, path):
        self._libc = ctypes.CDLL(None, use_errno=True)
        self._fd = self._libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self._fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if self._libc.inotify_add_watch(self._fd, os.fsencode(path), self.IN_OPEN | self.IN_ACCESS) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch", path)

    def events(self):
        masks = []
        while True:
            try:
                data = os.read(self._fd, 65536)
            except BlockingIOError:
                return masks
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                masks.append(mask)
                offset += 16 + length

    def close(self):
        os.close(self._fd)


class PageServer:
    """Serves one page on 127.0.0.1 whose script reports back once it runs."""
    PAGE = (b"<!doctype html><html><head><title>Served page</title></head>"
            b"<body><input id='field' autofocus><p>served</p>"
            b"<script>fetch('/loaded');</script></body></html>")

    def __init__(self, page=None):
        self.requests = []
        self.loaded = threading.Event()
        self.page = page or self.PAGE
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests.append(self.path)
                if self.path == "/loaded":
                    owner.loaded.set()
                body = owner.page if self.path == "/page.html" else b""
                self.send_response(200 if body or self.path == "/loaded" else 404)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}/page.html"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def close(self):
        self._server.shutdown()
        self._server.server_close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def settled(read, timeout):
    """What read() returns once two reads in a row agree and are not empty, or None after timeout seconds."""
    last = [None]

    def agreed():
        now = read()
        same = bool(now) and now == last[0]
        last[0] = now
        return now if same else None
    return wait_for(agreed, timeout)


def scratch_config(test):
    """A small configuration in a folder of the test's own, at test.config."""
    test.dir = tempfile.TemporaryDirectory(prefix="murmex-e2e-")
    test.addCleanup(test.dir.cleanup)
    test.config = os.path.join(test.dir.name, "config.toml")
    with open(test.config, "w") as f:
        f.write("[model]\nsize = 'small'\n")


class Program:
    """One run of the binary, its output kept apart for the checks."""

    def __init__(self, test, session, args, binary=None):
        self.session = session
        env = dict(session.env)
        # The engine will not start as root with its sandbox on; a user keeps it.
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        else:
            env.pop("QTWEBENGINE_DISABLE_SANDBOX", None)
        env.pop("QTWEBENGINE_CHROMIUM_FLAGS", None)
        self._stdout = tempfile.TemporaryFile()
        self._stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([binary or BINARY] + args, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self._stdout, stderr=self._stderr)
        test.addCleanup(self._stop)

    def _stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._stdout.close()
        self._stderr.close()

    def x(self, *args):
        return run_x(list(args), self.session.env, timeout=30)

    def window(self, timeout=40):
        """The client window of the process, once it is mapped."""
        def find():
            if self.process.poll() is not None:
                raise AssertionError(f"the program ended with {self.process.returncode} before showing a window: "
                                     f"{self.output()!r}")
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)],
                                   env=self.session.env, capture_output=True, text=True).stdout.split()
            return found[0] if found else None
        wid = wait_for(find, timeout)
        if not wid:
            raise AssertionError("no window appeared")
        return wid

    def title(self, wid):
        return self.x("xdotool", "getwindowname", wid).rstrip("\n")

    def geometry(self, wid):
        """(x, y, width, height) of the window's content area on the screen."""
        info = {}
        for line in self.x("xwininfo", "-id", wid).splitlines():
            key, _, value = line.strip().partition(":")
            info[key] = value.strip()
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                int(info["Width"]), int(info["Height"]))

    def size(self, wid):
        return self.geometry(wid)[2:]

    def resize_to(self, wid, width, height, expected):
        """Asks for a size and returns the one the window gets, once it is the expected one or after 30 s."""
        self.x("xdotool", "windowsize", wid, str(width), str(height))
        wait_for(lambda: self.size(wid) == expected, 30)
        return self.size(wid)

    def press(self, wid, keys):
        self.x("xdotool", "windowactivate", "--sync", wid)
        self.x("xdotool", "key", "--clearmodifiers", keys)

    def maps(self, library):
        with open(f"/proc/{self.process.pid}/maps") as f:
            return library in f.read()

    def wait(self, timeout=60):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end")

    def output(self):
        chunks = []
        for f in (self._stdout, self._stderr):
            f.seek(0)
            chunks.append(f.read())
        return tuple(chunks)


class MurmexSettingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = XSession(width=1600, height=1200)
        cls.session.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)

    def setUp(self):
        scratch_config(self)

    def watch_config(self):
        watch = FileWatch(self.config)
        self.addCleanup(watch.close)
        # The watch itself sees a read: without that the checks below would prove nothing.
        with open(self.config) as f:
            f.read()
        self.assertTrue(watch.events(), "inotify reports no read")
        return watch

    def assert_ends_cleanly(self, program, wid, keys):
        program.press(wid, keys)
        self.assertEqual(program.wait(), 0, program.output())
        self.assertEqual(program.output(), (b"", b""))

    def assert_main_window(self, program, wid):
        self.assertEqual(program.title(wid), TITLE)
        x, y, width, height = program.geometry(wid)
        self.assertEqual((width, height), (1040, 760))
        # Centred on the screen; the window manager's title bar moves the content down a little.
        self.assertLessEqual(abs(x + width / 2 - self.session.width / 2), 30)
        self.assertLessEqual(abs(y + height / 2 - self.session.height / 2), 40)
        self.assertGreaterEqual(y, 0)

    def test_settings_window(self):
        # Qt's own options would take the window off this display or turn the layout round.
        program = Program(self, self.session, ["--config", self.config, "-platform", "offscreen", "-reverse",
                                               "-style", "windows", "--help"])
        wid = program.window()
        self.assert_main_window(program, wid)
        self.assertTrue(wait_for(lambda: program.x("xdotool", "getactivewindow").strip() == wid, 30))
        self.assertFalse(program.maps("libQt6WebEngine"), "settings mode loaded the web engine")
        # Set right after the first drawing.
        self.assertTrue(wait_for(lambda: "Icon (" in program.x("xprop", "-id", wid, "_NET_WM_ICON"), 60))

        self.assertEqual(program.resize_to(wid, 1200, 900, (1200, 900)), (1200, 900))
        least = least_size(self, program, wid)
        self.assertEqual(program.resize_to(wid, 100, 100, least), least)
        self.assert_ends_cleanly(program, wid, "ctrl+w")

    def test_name_that_is_not_utf8_is_that_file(self):
        folder = os.fsencode(self.dir.name)
        name = folder + b"/caf\xe9.toml"
        with open(name, "wb") as f:
            f.write(b"# mine\n[model]\nsize = 'small'\n")
        program = Program(self, self.session, [b"--config", name])
        wid = program.window()
        # Tab to "Reload", Tab to "Save changes", press it.
        program.press(wid, "Tab")
        program.press(wid, "Tab")
        program.press(wid, "space")
        def saved():
            with open(name, "rb") as f:
                return b"[hotkeys]" in f.read()
        self.assertTrue(wait_for(saved, 60), "the save did not reach the file")
        self.assertEqual(sorted(n for n in os.listdir(folder) if not n.startswith(b".")),
                         [b"caf\xe9.toml", b"config.toml"])
        with open(name, "rb") as f:
            self.assertTrue(f.read().startswith(b"# mine\n[model]\nsize = 'small'\n"))
        self.assert_ends_cleanly(program, wid, "ctrl+q")

    def test_window_comes_to_front_and_closes_by_window_manager(self):
        other = Program(self, self.session, ["--config", self.config])
        other_wid = other.window()
        self.assertTrue(wait_for(lambda: other.x("xdotool", "getactivewindow").strip() == other_wid, 30))

        program = Program(self, self.session, ["--config", self.config])
        wid = program.window()
        self.assertEqual(program.title(wid), TITLE)
        self.assertTrue(wait_for(lambda: program.x("xdotool", "getactivewindow").strip() == wid, 30),
                        "the window did not come in front of the other application's")
        # Openbox's close binding: the same request as the title bar's close button.
        self.assert_ends_cleanly(program, wid, "alt+F4")
        self.assertIsNone(other.process.poll())
        self.assert_ends_cleanly(other, other_wid, "ctrl+w")

    def test_empty_url_opens_settings_window(self):
        watch = self.watch_config()
        program = Program(self, self.session, ["--url", "", "--config", self.config])
        wid = program.window()
        self.assert_main_window(program, wid)
        least_size(self, program, wid)
        self.assertFalse(program.maps("libQt6WebEngine"))
        self.assertTrue(watch.events(), "settings mode did not read its configuration")
        self.assert_ends_cleanly(program, wid, "ctrl+q")

    @unittest.skipUnless(WEB, "built without the web-page module")
    def test_web_page(self):
        server = PageServer()
        self.addCleanup(server.close)
        watch = self.watch_config()
        debug_port = free_port()
        # The engine takes its own switches from the application's arguments after --webEngineArgs.
        program = Program(self, self.session, ["--url", server.url, "--config", self.config, "--setup-error", "E",
                                               "--webEngineArgs", f"--remote-debugging-port={debug_port}"])
        wid = program.window()
        self.assertTrue(server.loaded.wait(40), f"the page did not report back: {server.requests}")
        # The page's own title does not replace the window's.
        self.assert_main_window(program, wid)
        self.assertTrue(program.maps("libQt6WebEngineCore"))
        self.assertEqual(watch.events(), [], "web-page mode read the configuration file")
        with self.assertRaises(OSError, msg="a user argument reached the web engine"):
            socket.create_connection(("127.0.0.1", debug_port), timeout=2).close()
        # The keys still reach the window while the page has the keyboard.
        x, y, width, height = program.geometry(wid)
        program.x("xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
        program.x("xdotool", "type", "typed")
        self.assert_ends_cleanly(program, wid, "ctrl+w")

    @unittest.skipUnless(WEB, "built without the web-page module")
    def test_web_page_says_nothing_without_a_locale(self):
        # As root's shell in a bare system has it: no LANG, no LC_*. (Python itself puts LC_CTYPE=C.UTF-8 into
        # what the tests start.) Qt 6.8 then moves each of its processes to a UTF-8 character type with four
        # lines of warning, the engine's helper processes too.
        bare = {name: value for name, value in self.session.env.items()
                if name not in ("LANG", "LANGUAGE") and not name.startswith("LC_")}

        class Session:
            env = bare

        server = PageServer()
        self.addCleanup(server.close)
        program = Program(self, Session, ["--url", server.url, "--config", self.config])
        wid = program.window()
        self.assertTrue(server.loaded.wait(40), f"the page did not report back: {server.requests}")
        self.assert_ends_cleanly(program, wid, "ctrl+w")

    @unittest.skipUnless(WEB, "built without the web-page module")
    def test_unloadable_address_keeps_an_empty_web_window(self):
        program = Program(self, self.session, ["--url", "no-scheme.invalid/page", "--config", self.config])
        wid = program.window()
        self.assertEqual(program.title(wid), TITLE)
        self.assertEqual(program.size(wid), (1040, 760))
        self.assertTrue(program.maps("libQt6WebEngineCore"), "the address did not select web-page mode")
        self.assertNotIn("minimum size", program.x("xprop", "-id", wid, "WM_NORMAL_HINTS"))
        time.sleep(1)
        self.assertIsNone(program.process.poll())
        x, y, width, height = program.geometry(wid)
        program.x("xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
        self.assert_ends_cleanly(program, wid, "ctrl+q")

    def test_web_page_mode_without_its_module_keeps_an_empty_window(self):
        server = PageServer()
        self.addCleanup(server.close)
        watch = self.watch_config()
        # A copy of the program with no web-page module beside it.
        alone = os.path.join(self.dir.name, "bin", "murmex-settings")
        os.makedirs(os.path.dirname(alone))
        shutil.copy2(BINARY, alone)
        program = Program(self, self.session, ["--url", server.url, "--config", self.config], binary=alone)
        wid = program.window()
        self.assertEqual(program.title(wid), TITLE)
        self.assertEqual(program.size(wid), (1040, 760))
        self.assertNotIn("minimum size", program.x("xprop", "-id", wid, "WM_NORMAL_HINTS"),
                         "fell back to the settings window")
        self.assertFalse(program.maps("libQt6WebEngine"))
        self.assertEqual(watch.events(), [])
        self.assertEqual(server.requests, [])
        self.assert_ends_cleanly(program, wid, "alt+F4")


class ThemeWithoutKeyBindingsTest(unittest.TestCase):
    """qt6ct without a keyboard scheme binds no quit key: Ctrl+Q and Ctrl+W still end the program."""

    @classmethod
    def setUpClass(cls):
        cls.session = XSession()
        cls.session.__enter__()
        # No qt6ct.conf in the session's fresh configuration folder: no keyboard scheme.
        cls.session.env["QT_QPA_PLATFORMTHEME"] = "qt6ct"

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)

    def setUp(self):
        scratch_config(self)

    def check_keys_end_it(self, args, keys):
        program = Program(self, self.session, args)
        wid = program.window()
        self.assertTrue(program.maps("libqt6ct.so"), "the qt6ct platform theme was not loaded")
        program.press(wid, keys)
        self.assertEqual(program.wait(), 0)
        self.assertEqual(program.output(), (b"", b""))

    def test_settings_mode(self):
        for keys in ("ctrl+q", "ctrl+w"):
            with self.subTest(keys=keys):
                self.check_keys_end_it(["--config", self.config], keys)

    @unittest.skipUnless(WEB, "built without the web-page module")
    def test_web_page_mode(self):
        server = PageServer()
        self.addCleanup(server.close)
        for keys in ("ctrl+q", "ctrl+w"):
            with self.subTest(keys=keys):
                self.check_keys_end_it(["--url", server.url], keys)


class SilentSoundServer:
    """A PulseAudio socket that accepts every connection and never answers: the microphone probe hangs on it."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "pulse-native")
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._socket.bind(self.path)
        self._socket.listen(16)
        self._lock = threading.Lock()
        self._clients = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self._socket.accept()
            except OSError:
                return
            with self._lock:
                self._clients.append(client)

    def clients(self):
        with self._lock:
            return list(self._clients)

    @staticmethod
    def hung_up(client):
        """True once the other end closed: what it sent is drained, never answered."""
        client.setblocking(False)
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    return True
        except BlockingIOError:
            return False
        except OSError:
            return True

    def close(self):
        self._socket.close()
        for client in self.clients():
            client.close()


class SilentSoundServerTest(unittest.TestCase):
    """Closing the window ends the program at once, while its microphone check hangs on the sound server."""

    @classmethod
    def setUpClass(cls):
        cls.session = XSession()
        cls.session.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)

    def setUp(self):
        scratch_config(self)
        self.server = SilentSoundServer(self.dir.name)
        self.addCleanup(self.server.close)
        self.env = dict(self.session.env, PULSE_SERVER="unix:" + self.server.path)

    def test_closing_does_not_wait_for_the_probe(self):
        class Session:
            env = self.env
        for keys in ("ctrl+q", "ctrl+w", "alt+F4"):
            with self.subTest(keys=keys):
                known = len(self.server.clients())
                program = Program(self, Session, ["--config", self.config])
                wid = program.window()
                # The check starts once the window is drawn; its probe now waits on the server.
                self.assertTrue(wait_for(lambda: len(self.server.clients()) > known, 60), "the probe never connected")
                program.press(wid, keys)
                # The probe gives up after 10 s by itself; a quit that waited for it would end only then.
                self.assertEqual(program.wait(timeout=5), 0, program.output())
                self.assertEqual(program.output(), (b"", b""))
                probe = self.server.clients()[known]
                self.assertTrue(wait_for(lambda: SilentSoundServer.hung_up(probe), 5), "the probe lived on")


def least_size(test, program, wid):
    """The least size the window asks of the window manager, checked to fit half of a 1366-pixel screen at a
    scale of 2 (tiling borders included) and 720 pixels at 2 less a panel."""
    hints = program.x("xprop", "-id", wid, "WM_NORMAL_HINTS")
    minimum = [line for line in hints.splitlines() if "minimum size" in line]
    test.assertTrue(minimum, hints)
    width, height = map(int, minimum[0].split(":")[1].replace("by", " ").split())
    test.assertLessEqual(width * 2, 1366 // 2 - 4)
    test.assertLessEqual(height * 2, 720 - 60)
    return width, height


class SmallScreenTest(unittest.TestCase):
    """On a screen smaller than the window's size, it opens whole and can still be resized."""

    def test_window_fits_a_small_screen(self):
        with XSession(width=1024, height=600) as session:
            with tempfile.TemporaryDirectory(prefix="murmex-e2e-") as folder:
                config = os.path.join(folder, "config.toml")
                with open(config, "w") as f:
                    f.write("[model]\nsize = 'small'\n")
                program = Program(self, session, ["--config", config])
                wid = program.window()
                x, y, width, height = program.geometry(wid)
                self.assertLessEqual(width, 1024)
                self.assertLessEqual(height, 600)
                self.assertGreaterEqual(x, 0)
                self.assertGreaterEqual(y, 0)
                self.assertLessEqual(x + width, 1024)
                self.assertLessEqual(y + height, 600)
                min_width, min_height = least_size(self, program, wid)
                # The user can make it as small as that minimum.
                self.assertEqual(program.resize_to(wid, 100, 100, (min_width, min_height)), (min_width, min_height))
                program.press(wid, "ctrl+q")
                self.assertEqual(program.wait(), 0)


def program_free_x(session, *args):
    return subprocess.run(list(args), env=session.env, capture_output=True, text=True).stdout


def frame_extents(program, wid):
    """(left, right, top, bottom) of the frame, as the window manager reports it."""
    out = program.x("xprop", "-id", wid, "_NET_FRAME_EXTENTS")
    if "=" not in out:
        return None
    return tuple(int(v) for v in out.split("=", 1)[1].split(","))


def outer_frame(program, wid):
    """(x, y, width, height) of the window manager's outermost window around the client, on the screen."""
    window = wid
    while True:
        tree = program.x("xwininfo", "-tree", "-id", window)
        parent = [line for line in tree.splitlines() if line.strip().startswith("Parent window id:")][0]
        if "(the root window)" in parent:
            # The frame's own X border (fluxbox draws its border so) lies outside its geometry.
            x, y, w, h = program.geometry(window)
            info = program.x("xwininfo", "-id", window)
            border = int([line for line in info.splitlines() if "Border width:" in line][0].split(":")[1])
            return x - border, y - border, w + 2 * border, h + 2 * border
        window = parent.split(":", 1)[1].split()[0]


class FrameOnScreenTest(unittest.TestCase):
    """On small screens and scaled ones, the window opens whole on the screen: the title bar and borders the
    window manager draws around it included, so it can be dragged and closed."""

    WINDOW_MANAGERS = ("openbox", "fluxbox", "kwin_x11")

    def check_frame_on_screen(self, width, height, scale):
        for name in self.WINDOW_MANAGERS:
            with self.subTest(window_manager=name):
                self.check_frame_under(name, width, height, scale)

    def check_frame_under(self, window_manager, width, height, scale):
        with XSession(width=width, height=height, window_manager=window_manager) as session:
            # The work area: what the window manager's panels leave (fluxbox's toolbar), else the whole screen.
            area = (0, 0, width, height)
            workarea = program_free_x(session, "xprop", "-root", "_NET_WORKAREA")
            if "=" in workarea:
                area = tuple(int(v) for v in workarea.split("=", 1)[1].split(",")[:4])
            if scale:
                session.env["QT_SCALE_FACTOR"] = scale
            scratch_config(self)
            program = Program(self, session, ["--config", self.config])
            wid = program.window()

            def placed():
                extents = frame_extents(program, wid)
                if not extents:
                    return None
                left, right, top, bottom = extents
                x, y, w, h = program.geometry(wid)
                frame = (x - left, y - top, w + left + right, h + top + bottom)
                inside = (frame[0] >= area[0] and frame[1] >= area[1] and frame[0] + frame[2] <= area[0] + area[2]
                          and frame[1] + frame[3] <= area[1] + area[3])
                return (frame, extents) if inside else None

            found = wait_for(placed, 60)
            left, right, top, bottom = frame_extents(program, wid) or (0, 0, 0, 0)
            x, y, w, h = program.geometry(wid)
            self.assertTrue(found, f"{window_manager}: frame {(x - left, y - top, w + left + right, h + top + bottom)} "
                                   f"is not inside the work area {area} (extents {(left, right, top, bottom)})")
            frame, extents = found
            self.assertGreater(extents[2], 0, "the window manager drew no title bar")
            # The window manager's own frame window says the same.
            outer = outer_frame(program, wid)
            for mine, theirs in zip(frame, outer):
                self.assertLessEqual(abs(mine - theirs), 1, (frame, outer))
            # As large as the screen leaves room for, and no larger than the content asks at the usual text size.
            logical = float(scale or 1)
            self.assertLessEqual(w, round(1040 * logical) + 1)
            self.assertTrue(w >= area[2] - left - right - 2 or w >= round(1040 * logical) - 1, (w, area))
            # "Save changes", the one accent-filled button, is whole in what the window shows.
            def save_button():
                return accent_button(grab_x(session.env["DISPLAY"], width, height), (x, y, w, h), 40)

            button = wait_for(save_button, 60, interval=0.5)
            keep(f"frame-{window_manager}-{width}x{height}-{scale or 1}", grab_x(session.env["DISPLAY"], width, height))
            self.assertTrue(button, f"{window_manager}: no accent button in the window at {(x, y, w, h)}")
            bx, by, bw, bh = button
            self.assertTrue(x < bx and bx + bw < x + w and y < by and by + bh < y + h, (button, (x, y, w, h)))
            # Named for a task bar or a minimized window too.
            self.assertIn(f'"{TITLE}"', program.x("xprop", "-id", wid, "_NET_WM_ICON_NAME"))
            program.press(wid, "ctrl+q")
            self.assertEqual(program.wait(), 0)

    def test_1366x768(self):
        self.check_frame_on_screen(1366, 768, None)

    def test_1280x720(self):
        self.check_frame_on_screen(1280, 720, None)

    def test_1366x768_scaled_by_one_and_a_half(self):
        self.check_frame_on_screen(1366, 768, "1.5")

    def test_1280x720_scaled_by_two(self):
        self.check_frame_on_screen(1280, 720, "2")


class ScreenReaderTest(unittest.TestCase):
    """What Orca finds and hears through AT-SPI."""

    LISTENER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_listener.py")

    @classmethod
    def setUpClass(cls):
        cls.x = XSession()
        cls.x.__enter__()
        cls.session = A11ySession(cls.x.env)
        cls.session.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)
        cls.x.__exit__(None, None, None)

    def listener(self):
        # Debian's own python3, where python3-pyatspi lives.
        proc = subprocess.Popen(["/usr/bin/python3", self.LISTENER, "listen"], env=self.session.env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (proc.stdin.close(), proc.wait(timeout=10), proc.stdout.close()))
        self.assertEqual(json.loads(proc.stdout.readline()), {"ready": True})
        lines = []
        thread = threading.Thread(target=lambda: lines.extend(json.loads(line) for line in proc.stdout), daemon=True)
        thread.start()
        return lines

    def tree(self):
        done = subprocess.run(["/usr/bin/python3", self.LISTENER, "tree", "murmex-settings"], env=self.session.env,
                              capture_output=True, text=True, timeout=60)
        return json.loads(done.stdout or "[]")

    def test_tree_and_announcements(self):
        folder = tempfile.mkdtemp(prefix="murmex-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)
        config = os.path.join(folder, "murmex", "config.toml")
        os.makedirs(os.path.dirname(config))
        with open(config, "w") as f:
            f.write("[audio]\nvad_threshold = 0.50\n")
        program = Program(self, self.session, ["--config", config])
        wid = program.window()
        nodes = wait_for(lambda: [n for n in self.tree() if n["depth"] > 0 and n["role"] != "application"], 60)
        self.assertTrue(nodes, "the program is not on the accessibility bus")
        self.assertEqual((nodes[0]["role"], nodes[0]["name"]), ("frame", TITLE))
        sliders = {n["name"]: n.get("value") for n in nodes if n["role"] == "slider"}
        self.assertEqual(sliders["VAD threshold"], [0.5, 0.1, 0.95])
        for node in nodes:
            self.assertNotIn(node["name"], ("checkmark.seal.fill", "mic.circle.fill", "arrow.down.circle",
                                            "lock.shield", "exclamationmark.triangle.fill", "text.cursor"))
        # The save's status and the download's; the setup panel's news has none yet.
        status = [n for n in nodes if n["role"] == "notification" and n["name"]]
        self.assertEqual([n["name"] for n in status], ["Loaded config.toml", "Not downloaded yet"])

        heard = self.listener()
        shutil.rmtree(os.path.dirname(config))
        # Tab to "Reload", Tab to "Save changes", press it: the save fails, and the screen reader hears it.
        program.press(wid, "Tab")
        program.press(wid, "Tab")
        program.press(wid, "space")

        def announced():
            return [e for e in heard if e["type"] == "object:state-changed:showing" and e["role"] == "notification"
                    and e["detail1"] == 1 and e["name"] == "Save failed"]
        events = wait_for(announced, 60)
        self.assertTrue(events, f"no announcement among {heard}")
        self.assertIn("No such file or directory", events[0]["description"])
        # Closed by the window manager: a key that ends the program while a screen reader listens leaves its
        # release in Qt's AT-SPI bridge, which keeps key events for the reader's answer and never frees those
        # still waiting at the end (a leak inside Qt, seen by the ASan run).
        program.press(wid, "alt+F4")
        self.assertEqual(program.wait(), 0, program.output())
        self.assertEqual(program.output(), (b"", b""))


class LargeTextTest(unittest.TestCase):
    """An 18 pt desktop font (qt6ct's) on a 1920x1080 screen: the window opens larger, its texts reflow instead of
    being cut, and nothing scrolls sideways. What is where comes from AT-SPI, as a screen reader finds it."""

    WIDTH, HEIGHT = 1920, 1080

    @classmethod
    def setUpClass(cls):
        cls.x = XSession(width=cls.WIDTH, height=cls.HEIGHT)
        cls.x.__enter__()
        cls.session = A11ySession(cls.x.env)
        cls.session.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)
        cls.x.__exit__(None, None, None)

    def tree(self):
        done = subprocess.run(["/usr/bin/python3", ScreenReaderTest.LISTENER, "tree", "murmex-settings"],
                              env=self.session.env, capture_output=True, text=True, timeout=60)
        return json.loads(done.stdout or "[]")

    def start(self, points):
        home = tempfile.mkdtemp(prefix="murmex-e2e-font-")
        self.addCleanup(shutil.rmtree, home, True)
        os.makedirs(os.path.join(home, "qt6ct"))
        with open(os.path.join(home, "qt6ct", "qt6ct.conf"), "w") as f:
            f.write(f'[Fonts]\ngeneral="DejaVu Sans,{points},-1,5,400,0,0,0,0,0,0,0,0,0,0,1"\n')
        config = os.path.join(home, "config.toml")
        with open(config, "w") as f:
            f.write("[model]\nsize = 'small'\n")

        class Session:
            env = dict(self.session.env, QT_QPA_PLATFORMTHEME="qt6ct", XDG_CONFIG_HOME=home)

        program = Program(self, Session, ["--config", config])
        wid = program.window()
        self.assertTrue(program.maps("libqt6ct.so"))
        return program, wid

    def test_large_text_reflows(self):
        widths = {}
        for points in (10, 18):
            program, wid = self.start(points)
            # Read once two trees in a row agree: the window may still be laying itself out.
            nodes = settled(lambda: [n for n in self.tree() if n["role"] == "push button"], 60)
            widths[points] = {n["name"]: n["extents"][2] for n in nodes if n.get("extents")}
            x, y, width, height = program.geometry(wid)
            if points == 10:
                self.assertEqual((width, height), (1040, 760))
            else:
                self.check_large(program, wid)
            program.press(wid, "ctrl+q")
            self.assertEqual(program.wait(), 0)
        # Buttons grow with their labels; short ones have a least width at small sizes ("Reload").
        for name in ("Save changes", "Download recommended model"):
            self.assertGreater(widths[18][name], widths[10][name] * 1.4, (name, widths))
        self.assertGreater(widths[18]["Reload"], widths[10]["Reload"])

    def check_large(self, program, wid):
        # Wider and taller than at the usual size, and whole on the screen with its frame.
        x, y, width, height = program.geometry(wid)
        self.assertGreater(width, 1040)
        self.assertGreater(height, 760)
        left, right, top, bottom = frame_extents(program, wid)
        self.assertTrue(x - left >= 0 and y - top >= 0 and x + width + right <= self.WIDTH
                        and y + height + bottom <= self.HEIGHT, (x, y, width, height))

        nodes = [n for n in self.tree() if n.get("extents") and n.get("showing")]
        bars = [n["extents"] for n in nodes if n["role"] == "scroll bar" and n["extents"][2] > 0]
        self.assertFalse([b for b in bars if b[2] > b[3]], "a sideways scroll bar shows")
        # The content ends at the vertical scroll bar, the window's edge without one.
        content_end = min([b[0] for b in bars if b[3] > b[2]] + [x + width])
        sidebar_end = x + 245
        texts = [n for n in nodes if n["role"] in ("label", "push button") and n["name"]]
        names = {n["name"] for n in texts}
        self.assertTrue({"Murmex", "Native settings", "Dictation", "Advanced", "Reload", "Save changes",
                         "Download recommended model"} <= names, names)
        for n in texts:
            bx, by, bw, bh = n["extents"]
            end = sidebar_end if bx < sidebar_end else content_end
            with self.subTest(text=n["name"]):
                self.assertLessEqual(bx + bw, end, "cut at the right edge")
                self.assertGreaterEqual(bx, x)
                # The least text, a caption at 18 pt, is more than 20 pixels high.
                self.assertGreater(bh, 20, "less high than a line")
        # The name stands on one line, under its symbol, never as "Murme / x".
        name = [n for n in texts if n["name"] == "Murmex"][0]
        self.assertLess(name["extents"][3], 2 * 28)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"])
