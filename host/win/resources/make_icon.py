#!/usr/bin/env python3
"""Draws app_icon.ico: ten square sizes, 32-bit, each stored as PNG.

Run by hand after changing the drawing (needs ImageMagick); the .ico is committed.
"""
import pathlib
import struct
import subprocess
import tempfile

SIZES = [16, 20, 24, 32, 40, 48, 64, 96, 128, 256]
# A rounded blue square with a white speech bubble holding three dots; on a 1024 canvas.
DRAWING = [
    "-fill", "#4A63EB", "-draw", "roundrectangle 32,32 992,992 224,224",
    "-fill", "#FFFFFF", "-draw", "roundrectangle 176,272 848,720 112,112",
    "-draw", "polygon 304,700 304,860 480,700",
    "-fill", "#4A63EB", "-draw", "circle 352,496 352,544", "-draw", "circle 512,496 512,544",
    "-draw", "circle 672,496 672,544",
]
here = pathlib.Path(__file__).resolve().parent

images = []
with tempfile.TemporaryDirectory() as work:
    for size in SIZES:
        out = pathlib.Path(work) / f"{size}.png"
        # Drawn four times larger at each size and filtered down, so small sizes stay crisp.
        subprocess.run(["convert", "-size", "1024x1024", "xc:none", *DRAWING, "-filter", "Lanczos",
                        "-resize", f"{size}x{size}", f"PNG32:{out}"], check=True)
        images.append(out.read_bytes())

header = struct.pack("<HHH", 0, 1, len(SIZES))
offset = len(header) + 16 * len(SIZES)
entries = b""
for size, data in zip(SIZES, images):
    side = 0 if size == 256 else size  # 0 means 256 in an icon directory
    entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
(here / "app_icon.ico").write_bytes(header + entries + b"".join(images))
