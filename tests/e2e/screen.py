"""What a screen shows, for the end-to-end tests: the pixels of an X screen (through libX11), a picture of them
for a person to look at (PNG, into the folder MURMEX_E2E_SHOTS names, if any), and where an accent-filled
button stands.

Pixels are (width, height, rows), each row width * 3 bytes of red, green, blue.
"""
import ctypes
import ctypes.util
import struct
import zlib

_ALL_PLANES = 0xFFFFFFFF
_Z_PIXMAP = 2


class _XImage(ctypes.Structure):
    # The fields of Xlib's XImage up to the pixel masks, as the C header lays them out.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


def grab_x(display, width, height):
    """The whole screen of display (":N") as pixels; Xvfb's 24-bit screens keep a pixel in 4 bytes."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(_XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError(f"cannot open the display {display}")
    try:
        image = x11.XGetImage(connection, x11.XDefaultRootWindow(connection), 0, 0, width, height, _ALL_PLANES,
                              _Z_PIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed")
        info = image.contents
        if info.bits_per_pixel != 32:
            raise RuntimeError(f"{info.bits_per_pixel} bits a pixel")
        raw = ctypes.string_at(info.data, info.bytes_per_line * info.height)
        rows = []
        for y in range(info.height):
            line = raw[y * info.bytes_per_line:y * info.bytes_per_line + info.width * 4]
            # Blue, green, red, unused: little-endian 0x00RRGGBB.
            row = bytearray(info.width * 3)
            row[0::3] = line[2::4]
            row[1::3] = line[1::4]
            row[2::3] = line[0::4]
            rows.append(bytes(row))
        size = (info.width, info.height)
        # XDestroyImage is a macro; Xlib made both with malloc.
        libc = ctypes.CDLL(None)
        libc.free.argtypes = [ctypes.c_void_p]
        libc.free(ctypes.cast(info.data, ctypes.c_void_p))
        libc.free(ctypes.cast(image, ctypes.c_void_p))
        return size[0], size[1], rows
    finally:
        x11.XCloseDisplay(connection)


def write_png(path, pixels):
    width, height, rows = pixels

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    body = zlib.compress(b"".join(b"\0" + row for row in rows), 6)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", body) + chunk(b"IEND", b""))


def accent_button(pixels, rect, least_width):
    """The bounding box (x, y, width, height) of the rows inside rect that hold a run of at least least_width
    pixels of one bright saturated blue, the fill of an accent button, or None. rect is (x, y, width, height)."""
    width, height, rows = pixels
    x0, y0, w, h = rect
    found = []
    for y in range(max(0, y0), min(height, y0 + h)):
        row = rows[y]
        run_start, run_colour = None, None
        for x in range(max(0, x0), min(width, x0 + w) + 1):
            colour = row[x * 3:x * 3 + 3] if x < min(width, x0 + w) else None
            blue = colour is not None and colour[2] > 150 and colour[2] > colour[0] + 60 and colour[2] > colour[1] + 20
            if blue and colour == run_colour:
                continue
            if run_colour is not None and x - run_start >= least_width:
                found.append((run_start, y, x - run_start))
            run_start, run_colour = (x, colour) if blue else (None, None)
    if len(found) < 8:
        return None
    left = min(f[0] for f in found)
    right = max(f[0] + f[2] for f in found)
    return left, found[0][1], right - left, found[-1][1] - found[0][1] + 1


def keep(name, pixels):
    """Writes pixels as NAME.png into the folder MURMEX_E2E_SHOTS names; nothing without it."""
    import os
    folder = os.environ.get("MURMEX_E2E_SHOTS")
    if folder:
        write_png(os.path.join(folder, name + ".png"), pixels)
