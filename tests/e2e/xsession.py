"""A private X session for tests and benchmarks: Xvfb plus a window manager, openbox unless told otherwise.

    with XSession() as x:
        subprocess.run([...], env=x.env)
    with XSession(window_manager="kwin_x11") as x:
        ...

Both servers are started on a free display and stopped (and waited for) on exit.
"""
import os
import shutil
import subprocess
import tempfile
import time


# How each window manager is started: without session management, compositing or a splash, and with nothing of
# the user's own configuration.
WINDOW_MANAGERS = {
    "openbox": ["openbox", "--sm-disable"],
    "fluxbox": ["fluxbox"],
    "kwin_x11": ["kwin_x11", "--replace"],
}


class XSession:
    def __init__(self, width=1600, height=1200, window_manager=True):
        """window_manager: True for openbox, a name of WINDOW_MANAGERS, or False for none."""
        self.width = width
        self.height = height
        self.window_manager = window_manager
        self.env = None
        self._xvfb = None
        self._wm = None
        self._home = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{self.width}x{self.height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            display = f.readline().strip()
        if not display:
            self._stop()
            raise RuntimeError("Xvfb did not report a display")
        # A scratch home keeps openbox's and Qt's caches out of the user's.
        self._home = tempfile.mkdtemp(prefix="murmex-x-")
        env = dict(os.environ)
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(DISPLAY=f":{display}", HOME=self._home, XDG_RUNTIME_DIR=self._home,
                   XDG_CONFIG_HOME=os.path.join(self._home, ".config"), QT_QPA_PLATFORM="xcb")
        self.env = env
        if self.window_manager:
            name = "openbox" if self.window_manager is True else self.window_manager
            self.window_manager_name = name
            if name == "kwin_x11":
                os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
                with open(os.path.join(env["XDG_CONFIG_HOME"], "kwinrc"), "w") as f:
                    f.write("[Compositing]\nEnabled=false\n")
            wm_env = dict(env)
            # kwin: no compositor (Xvfb has no GL worth the name) and no wait for a session bus it will not find.
            wm_env.update(KWIN_COMPOSE="N", KDE_FULL_SESSION="", QT_QPA_PLATFORM="xcb")
            self._wm = subprocess.Popen(WINDOW_MANAGERS[name], env=wm_env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self._wait_for_window_manager()
        return self

    def _wait_for_window_manager(self, timeout=120.0):
        # A window manager names itself on the root window early in its start, but a window that asks to be
        # mapped before the start is over may never be mapped. Ready means: a probe window of our own gets managed.
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                 capture_output=True, text=True).stdout
            if "window id" in out:
                break
            time.sleep(0.05)
        # Some window managers list windows of their own (fluxbox its toolbar): the probe is what is new.
        own = self._client_list()
        while time.monotonic() < deadline:
            probe = subprocess.Popen(["xmessage", "-name", "murmex-xsession-probe", "ready"], env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                attempt_end = min(deadline, time.monotonic() + 2.0)
                while time.monotonic() < attempt_end:
                    if self._client_list() - own:
                        return
                    time.sleep(0.05)
            finally:
                probe.kill()
                probe.wait()
                self._wait_for_no_clients(own, deadline)
        self._stop()
        raise RuntimeError(f"{self.window_manager_name} did not start")

    def _client_list(self):
        out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], env=self.env,
                             capture_output=True, text=True).stdout
        if "window id # " not in out:
            return set()
        return {w.strip() for w in out.split("window id # ", 1)[1].split(",")}

    def _wait_for_no_clients(self, own, deadline):
        # Tests count windows; the probe must be gone before they start.
        while time.monotonic() < deadline and self._client_list() - own:
            time.sleep(0.02)

    def __exit__(self, *exc):
        self._stop()
        return False

    def _stop(self):
        stop_processes([p for p in (self._wm, self._xvfb) if p], 5)
        if self._home:
            shutil.rmtree(self._home, ignore_errors=True)


def wait_for(condition, timeout, interval=0.05):
    """condition()'s first true value within timeout seconds, or its last answer."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(interval)
    return condition()


def stop_processes(procs, timeout):
    """Terminates each process still running, killing it when it outlives timeout seconds."""
    for proc in procs:
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def run_x(args, env, **kw):
    """Runs an X client (xdotool, xwininfo, xprop) in the session and returns its stdout."""
    return subprocess.run(args, env=env, capture_output=True, text=True, check=True, **kw).stdout
