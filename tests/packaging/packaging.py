"""What the packaging tests share: the build's facts (from CTest's environment) and small file readers."""
import os
import struct
import subprocess
import zlib

SOURCE_DIR = os.environ["MURMEX_SOURCE_DIR"]
BUILD_DIR = os.environ["MURMEX_BUILD_DIR"]
VERSION = os.environ["MURMEX_VERSION"]
APP_ID = os.environ["MURMEX_APP_ID"]
BINDIR = os.environ["MURMEX_BINDIR"]
# Empty when the build has no web-page module.
WEB_MODULE_DIR = os.environ.get("MURMEX_WEB_MODULE_DIR", "")
# Where the program's web-page module and its audio probe go; the probe is always built.
MODULE_DIR = os.environ["MURMEX_MODULE_DIR"]
ICON_SIZES = [int(s) for s in os.environ["MURMEX_ICON_SIZES"].split(",")]


def expected_files():
    """Every file the install puts under its prefix, relative to that prefix."""
    files = {
        f"{BINDIR}/murmex-settings",
        "share/applications/murmex-settings.desktop",
        f"share/metainfo/{APP_ID}.metainfo.xml",
        "share/man/man1/murmex-settings.1",
        "share/doc/murmex-settings/copyright",
        "share/icons/hicolor/scalable/apps/murmex-settings.svg",
    }
    files |= {f"share/icons/hicolor/{s}x{s}/apps/murmex-settings.png" for s in ICON_SIZES}
    files.add(f"{MODULE_DIR}/murmex-audio-probe")
    if WEB_MODULE_DIR:
        files.add(f"{WEB_MODULE_DIR}/murmex-web.so")
    return files


def files_under(root):
    found = set()
    for dirpath, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(dirpath, name), root))
    return found


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, stdin=subprocess.DEVNULL, **kw)


def desktop_entry(path):
    """The keys of the [Desktop Entry] group."""
    keys, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                keys[key.strip()] = value.strip()
    return keys


def read_png(path):
    """Width, height and the alpha channel (rows of bytes) of an 8-bit RGBA, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError(f"{path}: not 8-bit RGBA without interlacing: {header}")
    raw, stride, bpp = zlib.decompress(idat), width * 4, 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            up_left = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                line[i] = (line[i] + predictor) & 0xFF
        rows.append(bytes(line[3::4]))
        previous = line
    return width, height, rows
