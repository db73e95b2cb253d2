#!/usr/bin/env python3
"""Inserts a minimal EXIF block (IFD0 with Orientation only) after the SOI
marker of a JPEG file: add-orientation.py FILE VALUE."""
import struct
import sys

path, value = sys.argv[1], int(sys.argv[2])
data = open(path, "rb").read()
assert data[:2] == b"\xff\xd8", "not a JPEG file"
tiff = b"II*\x00" + struct.pack("<I", 8)                 # header, IFD0 at 8
tiff += struct.pack("<H", 1)                             # one entry
tiff += struct.pack("<HHIHH", 274, 3, 1, value, 0)       # Orientation, SHORT
tiff += struct.pack("<I", 0)                             # no next IFD
payload = b"Exif\x00\x00" + tiff
segment = b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload
open(path, "wb").write(data[:2] + segment + data[2:])
