"""Orca itself, speaking through speech-dispatcher's dummy output module, on an accessibility bus of the tests.

    with XSession() as x, A11ySession(x.env) as a11y, OrcaSession(a11y.env) as orca:
        ...
        orca.wait_for(lambda said: "notification Saved." in said, since=mark)

What Orca says is read from its own debug log, where each utterance is a "SPEECH OUTPUT" line; the speech goes
on through speech-dispatcher as a desktop's would, into libao's null driver. The log is written to a terminal
of our own: Orca buffers a log file, but writes a terminal line by line.
"""
import os
import re
import shutil
import subprocess
import tempfile
import threading
import tty

from xsession import stop_processes, wait_for

# Debian's orca, but alone in its session only: as it ships, it will not start while any other Orca of this user
# runs anywhere on the machine (a desktop's, another test run's), and --replace would kill those.
ORCA = """
import runpy, sys
main = runpy.run_path("/usr/bin/orca", run_name="orca_launcher")["main"]
main.__globals__["otherOrcas"] = lambda: []
sys.exit(main())
"""

UTTERANCE = re.compile(r"SPEECH OUTPUT: '(.*?)'(?: voice=\S+)? ?\{", re.DOTALL)


class OrcaSession:
    def __init__(self, env):
        self.env = dict(env)
        self._procs = []
        self._dir = None
        self._log = bytearray()
        self._lock = threading.Lock()
        self._reader = None

    def __enter__(self):
        self._dir = tempfile.mkdtemp(prefix="murmex-orca-")
        try:
            self._start()
        except BaseException:
            self._stop()
            raise
        return self

    def _start(self):
        conf = os.path.join(self._dir, "speechd")
        os.makedirs(os.path.join(conf, "modules"))
        with open(os.path.join(conf, "speechd.conf"), "w") as f:
            f.write('AddModule "dummy" "sd_dummy" ""\nDefaultModule dummy\nAudioOutputMethod "libao"\n'
                    f'LogLevel 3\nLogDir "{self._dir}"\n')
        # The dummy module plays a sound for each message; libao's null driver takes it where no sound card is.
        with open(os.path.join(self.env["HOME"], ".libao"), "w") as f:
            f.write("default_driver=null\n")
        self.env["GSETTINGS_BACKEND"] = "memory"
        runtime = os.path.join(self.env["XDG_RUNTIME_DIR"], "speech-dispatcher")
        socket = os.path.join(runtime, "speechd.sock")
        speechd = subprocess.Popen(["speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir", conf,
                                    "--communication-method", "unix_socket", "--socket-path", socket,
                                    "--pid-file", os.path.join(self._dir, "speechd.pid")],
                                   env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self._procs.append(speechd)
        wait_for(lambda: os.path.exists(socket) or speechd.poll() is not None, 20)
        if not os.path.exists(socket) or speechd.poll() is not None:
            log = self._read(os.path.join(self._dir, "speech-dispatcher.log"))
            raise RuntimeError(f"speech-dispatcher did not start: {log}")
        prefs = os.path.join(self._dir, "prefs")
        os.makedirs(prefs)
        terminal, log = os.openpty()
        tty.setraw(log)
        orca = subprocess.Popen(["/usr/bin/python3", "-c", ORCA, "--debug-file", "/dev/stdout", "--user-prefs", prefs],
                                env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.DEVNULL)
        os.close(log)
        self._procs.append(orca)
        self._reader = threading.Thread(target=self._read_log, args=(terminal,), daemon=True)
        self._reader.start()
        if not self.wait_for(lambda said: "Screen reader on." in said, timeout=60):
            raise RuntimeError("Orca did not start speaking: " + self.log()[-2000:])
        if "Speech Dispatcher service failed to connect" in self.log():
            raise RuntimeError("Orca could not reach speech-dispatcher")

    def _read_log(self, terminal):
        while True:
            try:
                chunk = os.read(terminal, 65536)
            except OSError:  # the other end closed: Orca ended
                chunk = b""
            if not chunk:
                os.close(terminal)
                return
            with self._lock:
                self._log += chunk

    def log(self):
        with self._lock:
            return self._log.decode(errors="replace")

    def spoken(self):
        """Every utterance so far, in order."""
        return UTTERANCE.findall(self.log())

    def wait_for(self, condition, since=0, timeout=30):
        """The utterances after the first `since` once condition holds for them (a list), or None."""
        found = []

        def check():
            found[:] = self.spoken()[since:]
            return condition(found)
        return list(found) if wait_for(check, timeout) else None

    @staticmethod
    def _read(path):
        try:
            with open(path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def __exit__(self, *exc):
        self._stop()
        return False

    def _stop(self):
        stop_processes(reversed(self._procs), 10)
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)
