"""The Debian package that `cpack` built: its control fields, its file list, and the installed program started
from a scratch root made with `dpkg -x`."""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from packaging import ICON_SIZES, MODULE_DIR, VERSION, WEB_MODULE_DIR, expected_files, files_under, read_png, run  # noqa: E402
from xsession import XSession, run_x, wait_for  # noqa: E402

DEB_DIR = os.environ["MURMEX_DEB_DIR"]


def find_package():
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    path = os.path.join(DEB_DIR, f"murmex-settings_{VERSION}_{arch}.deb")
    if not os.path.isfile(path):
        raise FileNotFoundError(f"no package {path}; found {glob.glob(os.path.join(DEB_DIR, '*.deb'))}")
    return path


def window_icons(window, env):
    """The alpha channel of every image in a window's _NET_WM_ICON, by width."""
    text = run_x(["xprop", "-len", "16777216", "-id", window, "-notype", "32c", "_NET_WM_ICON"], env)
    values = [int(v) for v in text.split("=", 1)[1].replace(",", " ").split()]
    icons, i = {}, 0
    while i + 2 <= len(values):
        width, height = values[i], values[i + 1]
        pixels = values[i + 2:i + 2 + width * height]
        icons[width] = [bytes((p >> 24) & 0xFF for p in pixels[y * width:(y + 1) * width]) for y in range(height)]
        i += 2 + width * height
    return icons


def needed_libraries(path):
    dynamic = run(["readelf", "-d", path]).stdout
    return {line.split("[", 1)[1].split("]", 1)[0] for line in dynamic.splitlines() if "(NEEDED)" in line}


def owners(soname):
    """The packages that hold a library of that name."""
    listing = run(["dpkg", "-S", f"*/{soname}"]).stdout
    found = set()
    for line in listing.splitlines():
        if ": " in line:
            found |= {name.strip().split(":")[0] for name in line.rsplit(": ", 1)[0].split(",")}
    return found


def control_field(deb, name):
    result = run(["dpkg-deb", "--field", deb, name])
    if result.returncode != 0:
        raise RuntimeError(result.stderr)
    return result.stdout.strip()


def package_names(field):
    """Names in a Depends-style field, without versions; alternatives are kept together as one entry."""
    entries = []
    for entry in field.split(","):
        entries.append(" | ".join(alt.split("(")[0].strip() for alt in entry.split("|")))
    return [e for e in entries if e]


class Control(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = find_package()

    def test_name_and_version(self):
        self.assertEqual(control_field(self.deb, "Package"), "murmex-settings")
        self.assertEqual(control_field(self.deb, "Version"), VERSION)

    def test_has_no_maintainer_scripts(self):
        # It ships no library, so nothing for ldconfig on install or removal.
        with tempfile.TemporaryDirectory(prefix="murmex-control-") as control:
            result = run(["dpkg-deb", "--control", self.deb, control])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(sorted(os.listdir(control)), ["control", "md5sums"])

    def test_depends_on_linked_libraries_and_run_time_plugins(self):
        depends = package_names(control_field(self.deb, "Depends"))
        with tempfile.TemporaryDirectory() as root:
            run(["dpkg", "-x", self.deb, root], check=True)
            needed = set()
            for relative in (f for f in expected_files() if not f.startswith("share/")):
                needed |= needed_libraries(os.path.join(root, "usr", relative))
        # From shlibdeps: the package of every library a binary links.
        for soname in sorted(needed):
            with self.subTest(library=soname):
                self.assertTrue(owners(soname) & set(depends), f"no dependency provides {soname}")
        # Loaded at run time, invisible to shlibdeps: the SVG icon engine and image plugin (in libqt6svg6 on
        # Debian 12, in qt6-svg-plugins on 13), and the web engine's helper process.
        for plugin in ("qt6/plugins/iconengines/libqsvgicon.so", "qt6/plugins/imageformats/libqsvg.so"):
            with self.subTest(plugin=plugin):
                self.assertTrue(owners(plugin), f"no installed package holds {plugin}")
                self.assertTrue([entry for entry in depends if owners(plugin) & set(entry.split(" | "))],
                                f"no dependency provides {plugin}: {depends}")
        if "libQt6WebEngineCore.so.6" in needed:
            self.assertIn("libqt6webenginecore6-bin", depends)
        self.assertIn("qt6-wayland", package_names(control_field(self.deb, "Recommends")))

    def test_every_dependency_exists_in_this_distribution(self):
        fields = control_field(self.deb, "Depends") + "," + control_field(self.deb, "Recommends")
        entries = package_names(fields)
        names = sorted({n.strip().split(":")[0] for entry in entries for n in entry.split("|")})
        # One query for all names: apt-cache prints the packages it knows and complains about the rest.
        shown = run(["apt-cache", "show", "--no-all-versions", *names]).stdout
        known = {line.split(":", 1)[1].strip() for line in shown.splitlines() if line.startswith("Package:")}
        for entry in entries:
            with self.subTest(entry=entry):
                self.assertTrue(known & {n.strip().split(":")[0] for n in entry.split("|")},
                                f"no package of {entry} is known to apt")


class InstalledFromPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="murmex-deb-")
        cls.root = os.path.join(cls.scratch, "root")
        result = run(["dpkg", "-x", find_package(), cls.root])
        if result.returncode != 0:
            raise RuntimeError(result.stderr)
        cls.usr = os.path.join(cls.root, "usr")
        cls.binary = os.path.join(cls.usr, "bin/murmex-settings")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def environment(self):
        home = tempfile.mkdtemp(dir=self.scratch)
        runtime = tempfile.mkdtemp(dir=self.scratch)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "XDG_RUNTIME_DIR": runtime,
               "XDG_CONFIG_HOME": os.path.join(home, ".config"), "LC_ALL": "C.UTF-8", "QT_QPA_PLATFORM": "offscreen"}
        return env

    def start(self, args, env):
        proc = subprocess.Popen([self.binary, *args], env=env, cwd=env["HOME"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, proc)
        return proc

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.kill()
        proc.communicate()

    def assertStaysUp(self, proc, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            status = proc.poll()
            if status is not None:
                out, err = proc.communicate()
                self.fail(f"ended after less than {seconds} s with status {status}: {out!r} {err!r}")
            time.sleep(0.1)

    def terminate(self, proc):
        proc.send_signal(signal.SIGTERM)
        return proc.communicate(timeout=20)

    def test_files_are_those_of_the_install(self):
        self.assertEqual(files_under(self.usr), expected_files())
        # A build-tree run path would make the installed program load the builder's libraries.
        for relative in (f for f in expected_files() if not f.startswith("share/")):
            dynamic = run(["readelf", "-d", os.path.join(self.usr, relative)]).stdout
            self.assertNotIn("RUNPATH", dynamic, relative)
            self.assertNotIn("RPATH", dynamic, relative)

    def test_program_stays_open_in_settings_mode_and_prints_nothing(self):
        env = self.environment()
        config_dir = tempfile.mkdtemp(dir=self.scratch)
        config = os.path.join(config_dir, "config.toml")
        text = b"# mine\n[hotkeys]\nmode = 'toggle'   # kept until a save\n"
        with open(config, "wb") as f:
            f.write(text)
        proc = self.start(["--config", config], env)
        self.assertStaysUp(proc, 2.0)
        out, err = self.terminate(proc)
        self.assertEqual((out, err), (b"", b""))
        with open(config, "rb") as f:
            self.assertEqual(f.read(), text, "starting must not write the configuration file")
        self.assertEqual(os.listdir(config_dir), ["config.toml"], "starting must create no file beside it")

    def test_window_matches_the_desktop_entry_under_x11(self):
        # Desktops match a window to its entry by its class, and the entry's icon is the theme's.
        config_dir = tempfile.mkdtemp(dir=self.scratch)
        with XSession() as x:
            env = dict(x.env, XDG_DATA_DIRS=f"{self.usr}/share:/usr/share")
            proc = self.start(["--config", os.path.join(config_dir, "config.toml")], env)
            deadline, windows = time.monotonic() + 20, []
            while not windows and time.monotonic() < deadline and proc.poll() is None:
                windows = run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)], env=x.env).stdout.split()
                time.sleep(0.1)
            self.assertTrue(windows, "no window appeared")
            window_class = run_x(["xprop", "-id", windows[0], "WM_CLASS"], x.env)
            self.assertIn('"murmex-settings", "murmex-settings"', window_class)
            # Qt scales some sizes itself; the sizes it takes from the theme are the installed files unchanged.
            installed = {size: read_png(os.path.join(self.usr, f"share/icons/hicolor/{size}x{size}/apps/"
                                                               "murmex-settings.png"))[2] for size in ICON_SIZES}
            # The icon follows the first drawing, and Qt may set a first image of it before the theme's: wait
            # until the window shows one of the installed ones, or give up far beyond any machine's need.
            icons = {}

            def installed_shown():
                if "Icon (" not in run_x(["xprop", "-id", windows[0], "_NET_WM_ICON"], x.env):
                    return []
                icons.clear()
                icons.update(window_icons(windows[0], x.env))
                return [size for size, alpha in icons.items() if installed.get(size) == alpha]
            same = wait_for(installed_shown, 60)
            self.assertTrue(same, f"none of the window's icons ({sorted(icons)}) is an installed one")
            # It asks nothing: the main window stays its only one.
            visible = run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)], env=x.env).stdout.split()
            self.assertEqual(visible, windows[:1])
            self.terminate(proc)

    def test_web_page_mode_opens_the_installed_module(self):
        if not WEB_MODULE_DIR:
            self.skipTest("built without the web-page module")
        env = self.environment()
        if os.getuid() == 0:
            # The engine refuses to run as root with its sandbox on.
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        page = os.path.join(env["HOME"], "page.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write("<!doctype html><title>page</title><p>page</p>")
        module = os.path.realpath(os.path.join(self.usr, WEB_MODULE_DIR, "murmex-web.so"))
        proc = self.start(["--url", "file://" + page], env)
        deadline, mapped = time.monotonic() + 20, False
        while not mapped and time.monotonic() < deadline and proc.poll() is None:
            try:
                with open(f"/proc/{proc.pid}/maps", encoding="utf-8", errors="replace") as f:
                    mapped = module in f.read()
            except FileNotFoundError:
                break
            time.sleep(0.1)
        self.assertTrue(mapped, f"{module} was not loaded")
        self.assertStaysUp(proc, 1.0)
        self.terminate(proc)


    def test_audio_probe_answers_from_where_the_program_runs_it(self):
        # The program runs <its own directory>/<relative path>/murmex-audio-probe for its microphone check.
        relative = os.path.relpath(os.path.join(self.usr, MODULE_DIR), os.path.dirname(self.binary))
        probe = os.path.join(os.path.dirname(self.binary), relative, "murmex-audio-probe")
        self.assertTrue(os.access(probe, os.X_OK), probe)
        env = self.environment()
        result = subprocess.run([probe], env=env, cwd=env["HOME"], capture_output=True, stdin=subprocess.DEVNULL,
                                timeout=60)
        # Whether this machine has a microphone is its own business; a found one has a description.
        self.assertIn(result.returncode, (0, 1), result.stderr)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.stdout != b"", result.returncode == 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
