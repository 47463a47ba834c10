"""What Orca itself says of the real binary: under Xvfb and openbox, on a private AT-SPI bus, speaking through
speech-dispatcher's dummy output module (Orca's debug log tells what it spoke).

    python3 test_screen_reader.py BINARY
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11ysession import A11ySession  # noqa: E402
from orcasession import OrcaSession  # noqa: E402
from xsession import XSession, run_x, wait_for  # noqa: E402

BINARY = None

# A stand-in for the dictation tool that draws its progress as a terminal would, and fails once told to.
TOOL = """#!/bin/sh
printf '\\033]0;murmex\\007\\033[2K\\r\\033[32m 40%%\\033[0m'
if [ -e '{fail}' ]; then printf '\\n\\033[1;31merror:\\033[0m disk full\\n'; exit 1; fi
printf '\\033[2K\\r\\033[32m100%%\\033[0m\\n'
"""


def canonical(said):
    """Utterances in the one form of Orca 43 and 48 alike: 48 speaks a notification's role apart from its text,
    a push button's role as "button", and leaves the final period off some utterances; 43 ends a key's echo
    with a blank."""
    texts = []
    for text in said:
        text = text.strip()
        text = text[:-1] if text.endswith(".") else text
        if text.endswith(" push button"):
            text = text[:-len("push button")] + "button"
        if texts and texts[-1] == "notification":
            texts[-1] += " " + text
        else:
            texts.append(text)
    return texts


class SoundServer:
    """A PulseAudio of the session with one null source, the microphone a user plugs in."""

    def __init__(self, env):
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit", "--disable-shm",
             "-L", "module-native-protocol-unix", "-L", "module-always-sink",
             "-L", "module-null-source source_name=usbmic description=USB-Microphone"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        socket = os.path.join(env["XDG_RUNTIME_DIR"], "pulse", "native")
        wait_for(lambda: os.path.exists(socket) or self.process.poll() is not None, 20)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


class OrcaTest(unittest.TestCase):
    def setUp(self):
        self.x = XSession()
        self.x.__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        self.a11y = A11ySession(self.x.env)
        self.a11y.__enter__()
        self.addCleanup(self.a11y.__exit__, None, None, None)
        self.orca = OrcaSession(self.a11y.env)
        self.orca.__enter__()
        self.addCleanup(self.orca.__exit__, None, None, None)
        self.dir = tempfile.mkdtemp(prefix="murmex-e2e-orca-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def start(self):
        folder = os.path.join(self.dir, "murmex")
        os.makedirs(folder)
        self.config = os.path.join(folder, "config.toml")
        with open(self.config, "w") as f:
            f.write("[model]\nsize = 'small.en'\n")
        tools = os.path.join(self.dir, "tools")
        os.makedirs(tools)
        self.fail_flag = os.path.join(self.dir, "fail")
        tool = os.path.join(tools, "murmex")
        with open(tool, "w") as f:
            f.write(TOOL.format(fail=self.fail_flag))
        os.chmod(tool, 0o755)
        # No murmex beside the program: the one on PATH is run.
        self.env = dict(self.orca.env, PATH=tools + ":" + os.environ["PATH"])
        # No microphone until the test plugs one in: the first check must not start a sound server of its own.
        pulse = os.path.join(self.env["XDG_CONFIG_HOME"], "pulse")
        os.makedirs(pulse, exist_ok=True)
        with open(os.path.join(pulse, "client.conf"), "w") as f:
            f.write("autospawn = no\n")
        self.program = subprocess.Popen([BINARY, "--config", self.config], env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(self._stop_program)
        wid = wait_for(lambda: self.program.poll() is None and subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(self.program.pid)],
            env=self.env, capture_output=True, text=True).stdout.split(), 40)
        self.assertTrue(wid, "no window appeared")
        self.wid = wid[0]
        # Orca has the window once it names it.
        self.assertIsNotNone(self.orca.wait_for(lambda said: "Murmex Settings frame" in canonical(said), timeout=40),
                             self.orca.spoken())

    def _stop_program(self):
        if self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        self.program.stdout.close()
        self.program.stderr.close()

    def press(self, key):
        run_x(["xdotool", "windowactivate", "--sync", self.wid], self.env, timeout=30)
        run_x(["xdotool", "key", "--clearmodifiers", key], self.env, timeout=30)

    def heard(self, since, wanted, timeout=30):
        """Waits until Orca says each of wanted, in order, after utterance `since`; returns what it said. Orca 48
        says in one utterance what 43 says in two ("Save failed.", "No such file or directory."), so the words
        count, not where Orca cut them."""
        def said_all(said):
            speech = " ".join(canonical(said))
            at = 0
            for text in wanted:
                at = speech.find(text, at)
                if at < 0:
                    return False
                at += len(text)
            return True
        said = self.orca.wait_for(said_all, since=since, timeout=timeout)
        spoken = self.orca.spoken()
        self.assertIsNotNone(said, f"Orca did not say {wanted}; it said {spoken[since:]} after {spoken[:since][-8:]}")
        return said

    def tab_to(self, name, limit=15, reached=None):
        """Tabs until Orca names the push button `name` (or says what `reached` accepts); returns what it said on
        the way."""
        since = len(self.orca.spoken())
        target = f"{name} button"
        reached = reached or (lambda said: target in canonical(said))
        for presses in range(1, limit + 1):
            self.press("Tab")
            # Orca echoes each Tab ("tab "), then presents the new focus.
            def presented(said):
                said = canonical(said)
                echoes = [i for i, t in enumerate(said) if t == "tab"]
                return len(echoes) >= presses and any(t != "tab" for t in said[echoes[presses - 1]:])
            said = self.orca.wait_for(presented, since=since, timeout=20) or []
            if reached(said):
                return said
        self.fail(f"Tab never reached {name}: {self.orca.spoken()[since:]}")

    def test_outcomes_are_spoken(self):
        self.start()

        # Save, then a save that fails: the status and the reason.
        self.tab_to("Save changes")
        mark = len(self.orca.spoken())
        self.press("space")
        self.heard(mark, ["notification Saved"])
        shutil.rmtree(os.path.dirname(self.config))
        mark = len(self.orca.spoken())
        self.press("space")
        folder = os.path.dirname(self.config)
        self.heard(mark, ["notification Save failed",
                          f"The folder {folder} is missing, so the file cannot be saved there: "
                          "No such file or directory"])

        # A download's end, success and failure, as text without the tool's terminal control.
        self.tab_to("Download recommended model")
        mark = len(self.orca.spoken())
        self.press("space")
        said = self.heard(mark, ["notification Model is ready"])
        # The status is final once announced, and the focus is back on the button.
        open(self.fail_flag, "w").close()
        mark = len(self.orca.spoken())
        self.press("space")
        # The beginning of the output, its own line breaks kept (Orca's log indents the lines after the first).
        failed = self.orca.wait_for(lambda said: any(t.startswith("notification Download failed: ") and
                                                     "40%" in t and "error: disk full" in t
                                                     for t in canonical(said)),
                                    since=mark, timeout=30)
        self.assertIsNotNone(failed, self.orca.spoken()[mark:])
        said += failed
        for text in said:
            self.assertNotIn("\x1b", text)
            self.assertNotIn("[2K", text)

        # Each fix command on the way says its need and state, then the command.
        said = self.tab_to("Check again")
        tree = subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                "atspi_listener.py"), "tree", "murmex-settings"],
                              env=self.env, capture_output=True, text=True, timeout=60).stdout
        for need in ("Global hotkey: ", "Typing into other apps: "):
            fixes = [line for line in tree.split('"name": "')[1:] if line.startswith(need) and "sudo" in line]
            if fixes:
                # The command itself is heard, not only the need.
                self.assertTrue(any(t.startswith(need) and "Command: sudo " in t for t in said), (need, said))

        # "Check again" with a microphone plugged in: its row, now ready, is spoken; the unchanged rows and the
        # "Checking…" in between are not.
        server = SoundServer(self.env)
        self.addCleanup(server.stop)
        mark = len(self.orca.spoken())
        self.press("space")
        said = self.heard(mark, ["notification Microphone: Found: USB-Microphone"], timeout=40)
        self.assertFalse([t for t in said if "Checking" in t or "Global hotkey" in t or "Typing" in t], said)

        # A slider says its value as the file keeps it: two decimals.
        said = self.tab_to("VAD threshold", limit=20, reached=lambda said: any("VAD threshold" in t for t in said))
        self.assertTrue([t for t in said if "VAD threshold" in t and "0.50" in t and "0.500" not in t], said)
        # Each key press moves the spoken value by one step of it.
        for value in ("0.51", "0.52", "0.53", "0.54", "0.55"):
            mark = len(self.orca.spoken())
            self.press("Right")
            moved = self.orca.wait_for(lambda said, value=value: any(value in t for t in said), since=mark, timeout=20)
            self.assertIsNotNone(moved, (value, self.orca.spoken()[mark:]))

        self.press("alt+F4")
        self.assertEqual(self.program.wait(timeout=20), 0)

    def tab_to_field(self, name, limit=30):
        """Tabs until Orca names the text field `name`; returns what it said from that Tab on."""
        for _ in range(limit):
            mark = len(self.orca.spoken())
            self.press("Tab")
            # The focus is presented by its name and role, a sentence of its own; a field's value and selection
            # ("esc", "selected", "Text unselected." for the one left) are not that sentence.
            said = self.orca.wait_for(lambda said: any(t.endswith(".") and not t.endswith("selected.") for t in said),
                                      since=mark, timeout=20) or []
            if f"{name} text." in said:
                return mark
        self.fail(f"Tab never reached the field {name}: {self.orca.spoken()}")

    def test_text_fields_are_read_whole(self):
        self.start()
        # Tab selects a field's whole text; Orca speaks what is selected, every character of it.
        for name, value in (("Trigger hotkey", "shift+super"), ("Cancel hotkey", "esc")):
            mark = self.tab_to_field(name)
            # Orca 48 at times speaks the field's text instead of its selection: whole too, but without "selected".
            whole = re.compile(rf"(^|\s){re.escape(value)}( selected|$)")
            said = self.orca.wait_for(lambda said: any(whole.search(t) for t in canonical(said)), since=mark,
                                      timeout=20)
            self.assertIsNotNone(said, (name, self.orca.spoken()[mark:]))
            cut = re.compile(rf"(^|\s){re.escape(value[:-1])} selected")
            self.assertFalse([t for t in said if cut.search(t)], (name, said))

        self.press("alt+F4")
        self.assertEqual(self.program.wait(timeout=20), 0)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"])
