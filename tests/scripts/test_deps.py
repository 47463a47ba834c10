#!/usr/bin/env python3
"""./run and ./test as a user who cannot install packages: they stop before building, name the missing packages
and give the one line to run as root. Runs as uid 65534 when the suite runs as root, with no terminal."""
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ["MURMEX_SOURCE_DIR"]
NOBODY = 65534
ABSENT = "murmex-absent-package"


def as_user(command, **kwargs):
    if os.geteuid() == 0:
        command = [shutil.which("setpriv"), f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *command]
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60, **kwargs)


def path_without_sudo(folder):
    """A PATH that holds only what the scripts call before they would install anything."""
    os.mkdir(folder)
    for tool in ("bash", "dirname", "dpkg-query", "grep", "id"):
        os.symlink(shutil.which(tool), os.path.join(folder, tool))
    return folder


class MissingPackages(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        os.chmod(scratch, 0o755)
        # A checkout whose package list names one package that is installed and two that are not.
        self.checkout = os.path.join(scratch, "checkout")
        os.makedirs(os.path.join(self.checkout, "scripts"))
        for name in ("run", "test"):
            shutil.copy2(os.path.join(SOURCE, name), self.checkout)
        with open(os.path.join(SOURCE, "scripts", "deps.sh")) as f:
            deps = f.read()
        start = deps.index("MURMEX_PACKAGES=(")
        end = deps.index(")\n", start)
        deps = deps[:start] + f"MURMEX_PACKAGES=(bash {ABSENT}-one {ABSENT}-two" + deps[end:]
        with open(os.path.join(self.checkout, "scripts", "deps.sh"), "w") as f:
            f.write(deps)
        self.bin = path_without_sudo(os.path.join(scratch, "bin"))

    def check_stops(self, done, script):
        missing = f"{ABSENT}-one {ABSENT}-two"
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(done.stdout, "")
        # ./test's last line names the stage that failed.
        closing = ['./test: stage "packages" failed (exit status 1)'] if script == "test" else []
        self.assertEqual(done.stderr.splitlines(), [
            f"Missing Debian packages: {missing}",
            "Install them as root, then run this command again:",
            f"    apt-get update && apt-get install --no-install-recommends {missing}",
        ] + closing)
        self.assertFalse(os.path.exists(os.path.join(self.checkout, "build")), "it went on to build")

    def test_without_sudo(self):
        for script in ("run", "test"):
            with self.subTest(script=script):
                self.check_stops(as_user([os.path.join(self.checkout, script), "--config", "/nonexistent"],
                                         env={"PATH": self.bin, "HOME": "/nonexistent"}), script)

    def test_with_a_sudo_that_wants_a_password(self):
        sudo = shutil.which("sudo")
        if os.geteuid() != 0 or not sudo:
            self.skipTest("needs root, to run as a user whom sudo asks for a password, and sudo installed")
        os.symlink(sudo, os.path.join(self.bin, "sudo"))
        for script in ("run", "test"):
            with self.subTest(script=script):
                self.check_stops(as_user([os.path.join(self.checkout, script)],
                                         env={"PATH": self.bin, "HOME": "/nonexistent"}), script)

    def test_nothing_missing_is_silent(self):
        script = f". {self.checkout}/scripts/deps.sh && MURMEX_PACKAGES=(bash dpkg) && murmex_install_deps && echo done"
        done = as_user([shutil.which("bash"), "-c", script], env={"PATH": self.bin})
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "done\n", ""))


if __name__ == "__main__":
    unittest.main()
