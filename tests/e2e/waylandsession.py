"""A private Wayland session for tests: sway on its headless backend, drawing with pixman.

    with WaylandSession() as w:
        subprocess.run([...], env=w.env)

sway gives what a test needs of a desktop: an app's id and place in its window tree (swaymsg), keys typed
through the virtual keyboard protocol (wtype) and the screen's pixels (grim). sway refuses to run as root:
under root the compositor runs as uid 65534 in a folder of its own, and clients reach its socket by path.
"""
import json
import os
import shutil
import subprocess
import tempfile
import time

NOBODY = 65534


class WaylandSession:
    def __init__(self, width=1280, height=800, scale=None, border="none", extra=""):
        """scale: the output's scale ("1.5", "2"); border: sway's default_border (none, pixel, normal); extra:
        more lines of sway's configuration."""
        self.width = width
        self.height = height
        self.scale = scale
        self.border = border
        self.extra = extra
        self.env = None
        self._sway = None
        self._dirs = []
        self._ipc = None

    def __enter__(self):
        root = os.geteuid() == 0
        compositor_dir = tempfile.mkdtemp(prefix="murmex-sway-")
        client_dir = tempfile.mkdtemp(prefix="murmex-wl-")
        self._dirs = [compositor_dir, client_dir]
        config = os.path.join(compositor_dir, "config")
        with open(config, "w") as f:
            scale = f" scale {self.scale}" if self.scale else ""
            f.write(f"output HEADLESS-1 resolution {self.width}x{self.height} position 0 0{scale}\n"
                    f"default_border {self.border}\nfocus_on_window_activation focus\n{self.extra}")
        if root:
            os.chown(compositor_dir, NOBODY, NOBODY)
            os.chown(config, NOBODY, NOBODY)

        def as_nobody():
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)

        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": compositor_dir,
               "XDG_RUNTIME_DIR": compositor_dir, "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
               "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_HEADLESS_OUTPUTS": "1"}
        self._sway = subprocess.Popen(["sway", "--config", config], env=env, preexec_fn=as_nobody if root else None,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        socket = self._wait_for(lambda: self._find(compositor_dir, "wayland-", ""))
        self._ipc = self._wait_for(lambda: self._find(compositor_dir, "sway-ipc.", ".sock"))
        if not socket or not self._ipc:
            self._stop()
            raise RuntimeError("sway did not start")
        clean = {k: v for k, v in os.environ.items()
                 if k not in ("DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "SWAYSOCK", "QT_QPA_PLATFORMTHEME")}
        clean.update(WAYLAND_DISPLAY=socket, XDG_RUNTIME_DIR=client_dir, HOME=client_dir,
                     XDG_CONFIG_HOME=os.path.join(client_dir, ".config"), QT_QPA_PLATFORM="wayland",
                     XDG_SESSION_TYPE="wayland")
        self.env = clean
        # Ready once it answers on its IPC socket.
        if not self._wait_for(lambda: self._swaymsg("get_version", check=False)):
            self._stop()
            raise RuntimeError("sway does not answer")
        return self

    @staticmethod
    def _find(folder, prefix, suffix):
        for name in os.listdir(folder):
            if name.startswith(prefix) and name.endswith(suffix) and not name.endswith(".lock"):
                return os.path.join(folder, name)
        return None

    def _wait_for(self, condition, timeout=120.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self._sway.poll() is not None:
                return None
            value = condition()
            if value:
                return value
            time.sleep(0.05)
        return None

    def _swaymsg(self, kind, check=True):
        done = subprocess.run(["swaymsg", "--socket", self._ipc, "--raw", "--type", kind], capture_output=True,
                              text=True, timeout=10)
        if done.returncode != 0:
            if check:
                raise RuntimeError(done.stderr)
            return None
        return json.loads(done.stdout)

    def outputs(self):
        """Each output: dicts with name, rect (in the compositor's logical pixels) and scale."""
        return self._swaymsg("get_outputs")

    def windows(self):
        """Every mapped client window: dicts with app_id, name, pid, visible, rect, window_rect, geometry."""
        found = []

        def walk(node):
            if node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(self._swaymsg("get_tree"))
        return found

    def type_keys(self, *args):
        """wtype's arguments, e.g. ("-M", "ctrl", "q", "-m", "ctrl")."""
        subprocess.run(["wtype", *args], env=self.env, capture_output=True, timeout=30, check=True)

    def screenshot(self):
        """The screen as (width, height, rows of (r, g, b) bytes)."""
        data = subprocess.run(["grim", "-t", "ppm", "-"], env=self.env, capture_output=True, timeout=30,
                              check=True).stdout
        # Binary PPM: "P6\n<w> <h>\n255\n" then the pixels.
        parts = data.split(b"\n", 3)
        width, height = map(int, parts[1].split())
        pixels = parts[3]
        return width, height, [pixels[y * width * 3:(y + 1) * width * 3] for y in range(height)]

    def __exit__(self, *exc):
        self._stop()
        return False

    def _stop(self):
        if self._sway and self._sway.poll() is None:
            self._sway.terminate()
            try:
                self._sway.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._sway.kill()
                self._sway.wait()
        # A client's child that outlived it may still be writing into its runtime folder: removed once it
        # holds still.
        for folder in self._dirs:
            deadline = time.monotonic() + 30
            shutil.rmtree(folder, ignore_errors=True)
            while os.path.exists(folder) and time.monotonic() < deadline:
                time.sleep(0.1)
                shutil.rmtree(folder, ignore_errors=True)
