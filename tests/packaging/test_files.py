"""The desktop entry, AppStream metainfo and manual page, checked by their own validators, and the layout of
`cmake --install` into a fresh prefix."""
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from packaging import (APP_ID, BINDIR, BUILD_DIR, ICON_SIZES, SOURCE_DIR, VERSION, WEB_MODULE_DIR,  # noqa: E402
                       desktop_entry, expected_files, files_under, read_png, run)

PACKAGING_DIR = os.path.join(SOURCE_DIR, "packaging")
DESKTOP = os.path.join(PACKAGING_DIR, "murmex-settings.desktop")
METAINFO = os.path.join(PACKAGING_DIR, f"{APP_ID}.metainfo.xml")
MANPAGE = os.path.join(PACKAGING_DIR, "murmex-settings.1")


class Validators(unittest.TestCase):
    def test_desktop_entry_has_no_errors_or_warnings(self):
        result = run(["desktop-file-validate", DESKTOP])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Hints too: a second main category would list the program twice in some menus.
        self.assertEqual((result.stdout + result.stderr).strip(), "")

    def test_metainfo_is_valid_even_pedantically(self):
        result = run(["appstreamcli", "validate", "--no-net", "--pedantic", "--explain", METAINFO])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("P: ", result.stdout)

    def test_manual_page_renders_without_warnings(self):
        for args in (["groff", "-ww", "-b", "-z", "-man", "-Tutf8", MANPAGE],
                     ["man", "--warnings", "-E", "UTF-8", "-l", MANPAGE]):
            with self.subTest(tool=args[0]):
                result = run(args, env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MAN_KEEP_FORMATTING="0"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")

    def test_manual_page_is_indexed_under_its_name(self):
        result = run(["lexgrog", MANPAGE])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn('"murmex-settings - ', result.stdout)

    def test_versions_follow_the_project(self):
        with open(METAINFO, encoding="utf-8") as f:
            releases = re.findall(r'<release version="([^"]+)"', f.read())
        self.assertTrue(releases, "no release in the metainfo")
        self.assertEqual(releases[0], VERSION, "the newest release must come first and be this version")
        with open(MANPAGE, encoding="utf-8") as f:
            title = f.readline()
        self.assertIn(f'"murmex-settings {VERSION}"', title)


class InstallIntoPrefix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="murmex-install-")
        cls.result = run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout + self.result.stderr)

    def test_files_go_to_their_freedesktop_places(self):
        installed = files_under(self.prefix)
        self.assertEqual(expected_files() - installed, set(), "missing from the install")
        programs = {f for f in installed if not f.startswith("share/")}
        self.assertEqual(programs, {f for f in expected_files() if not f.startswith("share/")},
                         "only the program, its module and its probe belong outside share/")
        self.assertTrue(os.access(os.path.join(self.prefix, BINDIR, "murmex-settings"), os.X_OK))

    def test_module_sits_where_the_program_looks_for_it(self):
        if not WEB_MODULE_DIR:
            self.skipTest("built without the web-page module")
        # The program opens <its own directory>/<relative path>/murmex-web.
        relative = os.path.relpath(os.path.join(self.prefix, WEB_MODULE_DIR), os.path.join(self.prefix, BINDIR))
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, BINDIR, relative, "murmex-web.so")))

    def test_desktop_entry_names_the_installed_program_and_icon(self):
        entry = desktop_entry(os.path.join(self.prefix, "share/applications/murmex-settings.desktop"))
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, BINDIR, entry["Exec"].split()[0])))
        icon = entry["Icon"]
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, f"share/icons/hicolor/scalable/apps/{icon}.svg")))
        for size in ICON_SIZES:
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, f"share/icons/hicolor/{size}x{size}/apps/{icon}.png")))
        self.assertEqual(entry["Categories"], "Settings;")

    def test_tree_is_consistent_for_appstream(self):
        # validate-tree also checks that the metainfo's launchable desktop entry and its icon are installed.
        result = run(["appstreamcli", "validate-tree", "--no-net", self.prefix])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_icon_sizes_are_rendered_from_the_scalable_icon(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                width, height, alpha = read_png(
                    os.path.join(self.prefix, f"share/icons/hicolor/{size}x{size}/apps/murmex-settings.png"))
                self.assertEqual((width, height), (size, size))
                # A round badge: corners clear, the middle and the edge midpoints covered.
                for x, y in ((0, 0), (size - 1, 0), (0, size - 1), (size - 1, size - 1)):
                    self.assertEqual(alpha[y][x], 0, f"corner {x},{y}")
                for x, y in ((size // 2, size // 2), (size // 2, size // 8), (size // 8, size // 2)):
                    self.assertEqual(alpha[y][x], 255, f"point {x},{y}")


class UninstallFromManifest(unittest.TestCase):
    """The per-user uninstall of the README, into a prefix that other programs use too."""

    def setUp(self):
        self.prefix = tempfile.mkdtemp(prefix="murmex-uninstall-")
        self.addCleanup(shutil.rmtree, self.prefix, ignore_errors=True)

    def test_removes_the_files_and_the_folders_it_emptied_and_nothing_else(self):
        others = {"share/applications/other.desktop", "share/icons/hicolor/48x48/apps/other.png", "bin/other"}
        for name in others:
            os.makedirs(os.path.dirname(os.path.join(self.prefix, name)), exist_ok=True)
            with open(os.path.join(self.prefix, name), "w", encoding="utf-8") as f:
                f.write("another program's\n")
        os.makedirs(os.path.join(self.prefix, "share/empty-before"))
        result = run(["cmake", "--install", BUILD_DIR, "--prefix", self.prefix])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(expected_files() - files_under(self.prefix), set(), "missing from the install")

        result = run([os.path.join(PACKAGING_DIR, "uninstall-from-manifest"),
                      os.path.join(BUILD_DIR, "install_manifest.txt"), self.prefix])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(files_under(self.prefix), others)
        folders = {os.path.relpath(d, self.prefix) for d, _, _ in os.walk(self.prefix)} - {"."}
        kept = {os.path.dirname(name) for name in others}
        for name in list(kept):
            while os.path.dirname(name):
                name = os.path.dirname(name)
                kept.add(name)
        # An empty folder that the uninstall did not empty stays too.
        self.assertEqual(folders, kept | {"share/empty-before"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
