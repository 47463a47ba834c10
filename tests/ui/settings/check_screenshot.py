#!/usr/bin/env python3
"""The screenshot program renders the window without a display, at the content size, in both palettes."""
import os
import struct
import subprocess
import sys
import tempfile


def png_size(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    length, kind = struct.unpack(">I4s", data[8:16])
    assert kind == b"IHDR"
    width, height = struct.unpack(">II", data[16:24])
    return width, height, data


def run(tool, *args):
    env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY")}
    return subprocess.run([tool, *args], env=env, capture_output=True, timeout=120)


def main():
    tool, config = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as out:
        light, dark = os.path.join(out, "light.png"), os.path.join(out, "dark.png")
        for target, extra in ((light, []), (dark, ["--dark"])):
            done = run(tool, "--config", config, "--output", target, *extra)
            assert done.returncode == 0, done.stderr.decode()
            width, height, _ = png_size(target)
            assert (width, height) == (1040, 760), (width, height)
        assert open(light, "rb").read() != open(dark, "rb").read(), "the dark palette changed nothing"

        # As GNOME users see it: the Adwaita style, light and dark (Debian's adwaita-qt6).
        adwaita = {}
        for variant, extra in (("light", []), ("dark", ["--dark"])):
            adwaita[variant] = os.path.join(out, f"adwaita-{variant}.png")
            done = run(tool, "--config", config, "--output", adwaita[variant], "--style", "Adwaita", *extra)
            assert done.returncode == 0, done.stderr.decode()
            assert png_size(adwaita[variant])[:2] == (1040, 760)
        assert open(adwaita["light"], "rb").read() != open(adwaita["dark"], "rb").read()
        assert open(adwaita["light"], "rb").read() != open(light, "rb").read(), "--style changed nothing"

        small = os.path.join(out, "small.png")
        done = run(tool, "--config", config, "--output", small, "--size", "1200x900")
        assert done.returncode == 0 and png_size(small)[:2] == (1200, 900)

        for bad in (["--config", config], ["--config", config, "--output", small, "--size", "wide"],
                    ["--config", config, "--output", small, "--style", "no-such-style"],
                    ["--config", config, "--output", os.path.join(out, "missing", "x.png")]):
            done = run(tool, *bad)
            assert done.returncode != 0, bad
    print("ok")


if __name__ == "__main__":
    main()
