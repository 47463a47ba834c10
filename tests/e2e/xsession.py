"""A private X session for tests and benchmarks: Xvfb plus the openbox window manager.

    with XSession() as x:
        subprocess.run([...], env=x.env)

Both servers are started on a free display and stopped (and waited for) on exit.
"""
import os
import shutil
import subprocess
import tempfile
import time


class XSession:
    def __init__(self, width=1600, height=1200, window_manager=True):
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
            self._wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self._wait_for_window_manager()
        return self

    def _wait_for_window_manager(self, timeout=120.0):
        # openbox names itself on the root window early in its start, but a window that asks to be mapped
        # before the start is over is never mapped. Ready means: a probe window of our own gets managed.
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                 capture_output=True, text=True).stdout
            if "window id" in out:
                break
            time.sleep(0.05)
        while time.monotonic() < deadline:
            probe = subprocess.Popen(["xmessage", "-name", "murmex-xsession-probe", "ready"], env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                attempt_end = min(deadline, time.monotonic() + 2.0)
                while time.monotonic() < attempt_end:
                    if self._client_list():
                        return
                    time.sleep(0.05)
            finally:
                probe.kill()
                probe.wait()
                self._wait_for_no_clients(deadline)
        raise RuntimeError("openbox did not start")

    def _client_list(self):
        out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], env=self.env,
                             capture_output=True, text=True).stdout
        return "window id # 0x" in out

    def _wait_for_no_clients(self, deadline):
        # Tests count windows; the probe must be gone before they start.
        while time.monotonic() < deadline and self._client_list():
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
