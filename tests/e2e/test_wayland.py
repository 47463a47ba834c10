"""The real murmex-settings binary on Wayland, under a headless sway started and stopped by the test.

    python3 test_wayland.py BINARY [--web]
"""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen import accent_button, keep  # noqa: E402
from test_murmex_settings import PageServer, wait_for  # noqa: E402
from waylandsession import WaylandSession  # noqa: E402

BINARY = None
WEB = "--web" in sys.argv
APP_ID = "murmex-settings"  # the desktop entry's name


class Program:
    def __init__(self, test, session, args):
        env = dict(session.env)
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        else:
            env.pop("QTWEBENGINE_DISABLE_SANDBOX", None)
        self.session = session
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        # A session of its own, so that stopping it also ends what it started (the readiness probes), which
        # would otherwise go on writing into the session's runtime folder after it was removed.
        self.process = subprocess.Popen([BINARY] + args, env=env, stdin=subprocess.DEVNULL, stdout=self._out,
                                        stderr=self._err, start_new_session=True)
        test.addCleanup(self.stop)

    def stop(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        if not self._out.closed:
            self._out.close()
            self._err.close()

    def window(self, timeout=40):
        def find():
            if self.process.poll() is not None:
                raise AssertionError(f"ended with {self.process.returncode}: {self.output()!r}")
            mine = [w for w in self.session.windows() if w.get("pid") == self.process.pid and w.get("visible")]
            return mine[0] if mine else None
        found = wait_for(find, timeout)
        if not found:
            raise AssertionError("no window was mapped")
        return found

    def quit_with_ctrl_q(self, timeout=120):
        # The seat gets its keyboard with the virtual one; a first press can come before the window binds it.
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.process.poll() is None:
            self.session.type_keys("-s", "300", "-M", "ctrl", "q", "-m", "ctrl")
            wait_for(lambda: self.process.poll() is not None, 3)
        if self.process.poll() is None:
            raise AssertionError("Ctrl+Q did not end the program")
        return self.process.returncode

    def output(self):
        chunks = []
        for f in (self._out, self._err):
            f.seek(0)
            chunks.append(f.read())
        return tuple(chunks)


def colours_in(session, rect):
    """How many distinct colours the screen shows inside rect (x, y, width, height), sampled."""
    width, height, rows = session.screenshot()
    x0, y0, w, h = rect
    seen = set()
    for y in range(max(0, y0), min(height, y0 + h), 4):
        row = rows[y]
        for x in range(max(0, x0), min(width, x0 + w), 4):
            seen.add(bytes(row[x * 3:x * 3 + 3]))
    return seen


class WaylandTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = WaylandSession()
        cls.session.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="murmex-wayland-")
        self.addCleanup(self.dir.cleanup)
        self.config = os.path.join(self.dir.name, "config.toml")
        with open(self.config, "w") as f:
            f.write("[model]\nsize = 'small'\n")

    def test_settings_window_maps_draws_and_quits(self):
        program = Program(self, self.session, ["--config", self.config])
        window = program.window()
        self.assertEqual(window["app_id"], APP_ID)
        self.assertEqual(window["name"], "Murmex Settings")
        rect = window["rect"]
        r = (rect["x"], rect["y"], rect["width"], rect["height"])
        self.assertGreater(r[2] * r[3], 0)
        # Drawn: sidebar, cards, text and buttons, not one flat surface.
        self.assertTrue(wait_for(lambda: len(colours_in(self.session, r)) > 20, 60), "the window drew nothing")
        self.assertEqual(program.quit_with_ctrl_q(), 0)
        self.assertEqual(program.output(), (b"", b""))

    @unittest.skipUnless(WEB, "built without the web-page module")
    def test_url_shows_its_page(self):
        server = PageServer(b"<!doctype html><html><body style='margin:0;background:#ff00ff'><p>served</p>"
                            b"<script>fetch('/loaded');</script></body></html>")
        self.addCleanup(server.close)
        program = Program(self, self.session, ["--url", server.url, "--config", self.config])
        window = program.window()
        self.assertEqual(window["app_id"], APP_ID)
        self.assertTrue(server.loaded.wait(40), f"the page did not report back: {server.requests}")
        rect = window["rect"]
        r = (rect["x"], rect["y"], rect["width"], rect["height"])
        self.assertTrue(wait_for(lambda: b"\xff\x00\xff" in colours_in(self.session, r), 30),
                        "the page's colour is not on the screen")
        self.assertEqual(program.quit_with_ctrl_q(), 0)
        self.assertEqual(program.output(), (b"", b""))


class TiledTest(unittest.TestCase):
    """sway tiles two windows side by side: each fits its tile, and "Save changes" is on screen in both."""

    def check_two_tiles(self, width, height, scale):
        with WaylandSession(width=width, height=height, scale=scale, border="normal") as session:
            folder = tempfile.TemporaryDirectory(prefix="murmex-wayland-")
            self.addCleanup(folder.cleanup)
            config = os.path.join(folder.name, "config.toml")
            with open(config, "w") as f:
                f.write("[model]\nsize = 'small'\n")
            programs = [Program(self, session, ["--config", config]) for _ in range(2)]
            output = session.outputs()[0]["rect"]
            factor = float(scale or 1)

            def tiled():
                mine = [w for w in session.windows() if w.get("visible")
                        and w.get("pid") in {p.process.pid for p in programs}]
                # Each below its title bar, once sway has placed that.
                if len(mine) != 2 or any(w["rect"]["y"] < w["deco_rect"]["height"] for w in mine):
                    return None
                return mine

            windows = wait_for(tiled, 60)
            self.assertTrue(windows, f"not two windows: {session.windows()}")
            left, right = sorted(windows, key=lambda w: w["rect"]["x"])
            self.assertLess(left["rect"]["x"] + left["rect"]["width"], right["rect"]["x"] + 1)
            for w in windows:
                r = w["rect"]
                self.assertTrue(output["x"] <= r["x"] and r["x"] + r["width"] <= output["x"] + output["width"]
                                and output["y"] <= r["y"] and r["y"] + r["height"] <= output["y"] + output["height"],
                                (r, output))
            # The screen in device pixels; each window's content there. A window that kept a least size larger
            # than its tile is cut off at the tile's edge, its buttons with it.
            def buttons():
                # The tree of the moment: sway lays the tiles out again as each window maps.
                mine = tiled()
                if not mine:
                    return None
                pixels = session.screenshot()
                # A layout caught half done (the title bars not yet placed) is looked at again.
                places = [(w["rect"], w["window_rect"]) for w in mine]
                if places != [(w["rect"], w["window_rect"]) for w in tiled() or []]:
                    return None
                found = []
                for w in mine:
                    r, inner = w["rect"], w["window_rect"]
                    area = (round((r["x"] + inner["x"]) * factor), round((r["y"] + inner["y"]) * factor),
                            round(inner["width"] * factor), round(inner["height"] * factor))
                    # Wider than the brand's symbol, in the accent colour but not in sway's focused title bar's.
                    found.append((accent_button(pixels, area, round(60 * factor)), area))
                return found if all(b for b, _ in found) else None

            seen = wait_for(buttons, 60, interval=0.5)
            keep(f"sway-tiled-{width}x{height}-{scale or 1}", session.screenshot())
            self.assertTrue(seen, "no accent button in one of the tiles")
            for (bx, by, bw, bh), (ax, ay, aw, ah) in seen:
                self.assertTrue(ax < bx and bx + bw < ax + aw and ay < by and by + bh < ay + ah,
                                ((bx, by, bw, bh), (ax, ay, aw, ah)))
            # Before their compositor goes.
            for program in programs:
                program.stop()

    def test_1366x768(self):
        self.check_two_tiles(1366, 768, None)

    def test_1280x720(self):
        self.check_two_tiles(1280, 720, None)

    def test_1366x768_scaled_by_one_and_a_half(self):
        self.check_two_tiles(1366, 768, "1.5")

    def test_1366x768_scaled_by_two(self):
        self.check_two_tiles(1366, 768, "2")


class FloatingTest(unittest.TestCase):
    """sway floats the window with a title bar: the whole of it, title bar and border too, lies on the output."""

    def check_floating(self, width, height, scale):
        extra = f'for_window [app_id="{APP_ID}"] floating enable\n'
        with WaylandSession(width=width, height=height, scale=scale, border="normal", extra=extra) as session:
            folder = tempfile.TemporaryDirectory(prefix="murmex-wayland-")
            self.addCleanup(folder.cleanup)
            config = os.path.join(folder.name, "config.toml")
            with open(config, "w") as f:
                f.write("[model]\nsize = 'small'\n")
            program = Program(self, session, ["--config", config])
            output = session.outputs()[0]["rect"]

            def floating():
                mine = [w for w in session.windows() if w.get("visible") and w.get("pid") == program.process.pid]
                # Once sway has framed it: a title bar above the content.
                if len(mine) != 1 or mine[0].get("type") != "floating_con" or not mine[0]["deco_rect"]["height"]:
                    return None
                return mine[0]

            window = wait_for(floating, 60)
            self.assertTrue(window, f"no floating window: {session.windows()}")
            # Looked at once it has drawn, after any placing again on its first configure.
            factor = float(scale or 1)

            def drawn():
                w = floating()
                if not w:
                    return None
                r, inner = w["rect"], w["window_rect"]
                area = (round((r["x"] + inner["x"]) * factor), round((r["y"] + inner["y"]) * factor),
                        round(inner["width"] * factor), round(inner["height"] * factor))
                return w if len(colours_in(session, area)) > 20 and floating() == w else None

            window = wait_for(drawn, 60, interval=0.5)
            self.assertTrue(window, "the floating window drew nothing")

            def inside(x, y, w, h):
                return (output["x"] <= x and x + w <= output["x"] + output["width"] and output["y"] <= y
                        and y + h <= output["y"] + output["height"])

            r, inner, deco = window["rect"], window["window_rect"], window["deco_rect"]
            content = (r["x"] + inner["x"], r["y"] + inner["y"], inner["width"], inner["height"])
            # sway tells the container without its title bar, which lies above it, as wide.
            title = (r["x"], r["y"] - deco["height"], r["width"], deco["height"])
            keep(f"sway-floating-{width}x{height}-{scale or 1}", session.screenshot())
            print(f"floating {width}x{height} scale {scale or 1}: output {output} container {r} "
                  f"content {content} title {title}", file=sys.stderr)
            self.assertTrue(inside(r["x"], r["y"], r["width"], r["height"]), (r, output))
            self.assertTrue(inside(*title), (title, output))
            self.assertTrue(inside(*content), (content, output))
            program.stop()

    def test_1280x720(self):
        self.check_floating(1280, 720, None)

    def test_1366x768_scaled_by_two(self):
        self.check_floating(1366, 768, "2")

    def test_1280x720_scaled_by_two(self):
        self.check_floating(1280, 720, "2")


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"])
