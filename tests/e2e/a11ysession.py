"""A private accessibility bus for tests, inside an X session: a D-Bus session bus and at-spi-bus-launcher,
which starts the AT-SPI bus and its registry, as a desktop does for a screen reader.

    with XSession() as x, A11ySession(x.env) as a11y:
        subprocess.run([...], env=a11y.env)
"""
import os
import subprocess
import time

from xsession import stop_processes


class A11ySession:
    def __init__(self, env):
        self.env = dict(env)
        self._procs = []

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--print-address={write_fd}"],
                               pass_fds=(write_fd,), env=self.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._procs.append(bus)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            address = f.readline().strip()
        if not address:
            self._stop()
            raise RuntimeError("dbus-daemon reported no address")
        self.env.update(DBUS_SESSION_BUS_ADDRESS=address, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                        QT_ACCESSIBILITY="1")
        launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._procs.append(launcher)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            owned = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                    "string:org.a11y.Bus"], env=self.env, capture_output=True, text=True)
            if "boolean true" in owned.stdout:
                return self
            time.sleep(0.05)
        self._stop()
        raise RuntimeError("the accessibility bus did not start")

    def __exit__(self, *exc):
        self._stop()
        return False

    def _stop(self):
        stop_processes(reversed(self._procs), 5)
