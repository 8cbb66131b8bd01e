#!/usr/bin/env python3
"""Draws the application icon and writes the icon files kept in ui/icons.

Run by hand when the icon changes; the files it writes are committed. Needs
ImageMagick's convert. The .icns container is written here directly: it is a
list of PNG images, each behind a four-letter type and a big-endian length.
"""
import pathlib
import struct
import subprocess
import sys
import tempfile

CONVERT = "/usr/bin/convert"
ICONS = pathlib.Path(__file__).resolve().parent.parent / "ui" / "icons"

# A rounded square in the brand colours with a white "K" made of three bars.
MASTER_DRAW = [
    "-size", "1024x1024", "gradient:#4f46e5-#0d9488",
    "(", "-size", "1024x1024", "xc:black", "-fill", "white",
    "-draw", "roundrectangle 64,64 960,960 200,200", ")",
    "-alpha", "off", "-compose", "CopyOpacity", "-composite", "-compose", "Over",
    "-fill", "white", "-stroke", "none",
    "-draw", "polygon 300,240 420,240 420,784 300,784",
    "-draw", "polygon 420,520 640,240 780,240 500,600",
    "-draw", "polygon 470,560 570,470 790,784 650,784",
]


def png(master: pathlib.Path, size: int, out: pathlib.Path) -> None:
    subprocess.run([CONVERT, str(master), "-resize", f"{size}x{size}",
                    "-define", "png:color-type=6", f"PNG32:{out}"], check=True)


def icns(master: pathlib.Path, out: pathlib.Path, work: pathlib.Path) -> None:
    # Types holding PNG data, by pixel size.
    entries = [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128),
               (b"ic08", 256), (b"ic09", 512), (b"ic10", 1024)]
    body = b""
    for kind, size in entries:
        path = work / f"icns-{size}.png"
        png(master, size, path)
        data = path.read_bytes()
        body += kind + struct.pack(">I", len(data) + 8) + data
    out.write_bytes(b"icns" + struct.pack(">I", len(body) + 8) + body)


def main() -> int:
    ICONS.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        master = work / "master.png"
        subprocess.run([CONVERT, *MASTER_DRAW, f"PNG32:{master}"], check=True)
        png(master, 32, ICONS / "32x32.png")
        png(master, 128, ICONS / "128x128.png")
        png(master, 256, ICONS / "128x128@2x.png")
        icns(master, ICONS / "icon.icns", work)
        subprocess.run([CONVERT, str(master), "-define", "icon:auto-resize=256,64,48,32,16",
                        str(ICONS / "icon.ico")], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
