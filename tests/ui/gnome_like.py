#!/usr/bin/env python3
"""Runs one widget test on a GNOME-like desktop, to show that it pins whatever it measures.

    python3 gnome_like.py TEST_BINARY [ARGS...]

The platform stays offscreen (or what QT_QPA_PLATFORM says); the desktop around it is GNOME's as a Debian
user has it with adwaita-qt6, qt6ct and qt6-gtk-platformtheme installed: the gtk3 platform theme (which needs
an X display to start GTK), the Adwaita style plugin on the plugin path and a dark GTK theme.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from xsession import XSession  # noqa: E402

PACKAGES = ("adwaita-qt6", "qt6ct", "qt6-gtk-platformtheme")


def installed(package):
    done = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return done.returncode == 0 and "install ok installed" in done.stdout


def main():
    missing = [p for p in PACKAGES if not installed(p)]
    if missing:
        print("not installed: " + " ".join(missing) + " (scripts/deps.sh installs them)", file=sys.stderr)
        return 1
    platform = os.environ.get("QT_QPA_PLATFORM") or "offscreen"
    with XSession(window_manager=False) as x:
        env = dict(x.env)
        env.update(QT_QPA_PLATFORM=platform, XDG_CURRENT_DESKTOP="GNOME", XDG_SESSION_DESKTOP="gnome",
                   DESKTOP_SESSION="gnome", QT_QPA_PLATFORMTHEME="gtk3", GTK_THEME="Adwaita:dark")
        env.pop("QT_STYLE_OVERRIDE", None)
        return subprocess.run(sys.argv[1:], env=env, stdin=subprocess.DEVNULL).returncode


if __name__ == "__main__":
    sys.exit(main())
