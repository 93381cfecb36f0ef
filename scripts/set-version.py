#!/usr/bin/env python3
"""set-version.py FROM TO VERSION: copies the program FROM to TO with VERSION (a.b.c.d) in its
embedded file version block, as a newer Lumetra is published for the self-update."""
import struct
import sys

source, target, version = sys.argv[1:4]
fields = [int(field) for field in version.split(".")]
data = bytearray(open(source, "rb").read())
at = data.find(b"\xbd\x04\xef\xfe\x00\x00\x01\x00")
if at < 0:
    sys.exit(f"set-version: no version block in {source}")
data[at + 8:at + 16] = struct.pack("<II", fields[0] << 16 | fields[1], fields[2] << 16 | fields[3])
with open(target, "wb") as out:
    out.write(data)
