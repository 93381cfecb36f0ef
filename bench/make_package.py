"""make_package.py ARCHIVE SCALE: writes a program package like the update server's for
bench/zip.sh: 3009 files, about 200 MB at SCALE 1.0 (every file SCALE times as large
otherwise), of text (deflated), program binaries (deflated, about half their size) and
already compressed images (stored). The same SCALE always gives the same archive."""
import random
import sys
import zipfile

archive, scale = sys.argv[1], float(sys.argv[2])
rng = random.Random(20261212)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
         for _ in range(4000)]


def text(size):
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choices(words, k=200)) + b"\n"
    return bytes(out[:size])


def binary(size):
    # Runs of noise between repeated blocks, the way code and tables compress.
    out = bytearray()
    block = rng.randbytes(4096)
    while len(out) < size:
        out += rng.randbytes(rng.randint(64, 2048)) + block[: rng.randint(512, 4096)]
    return bytes(out[:size])


with zipfile.ZipFile(archive, "w") as z:
    def add(name, data, method):
        info = zipfile.ZipInfo(name, date_time=(2026, 11, 30, 14, 30, 0))
        info.compress_type = method
        info.external_attr = 0o644 << 16
        z.writestr(info, data, compresslevel=6)

    def size(low, high):
        return int(rng.randint(low, high) * scale)

    for i in range(2000):
        add(f"schemas/v{i % 40}/schema_{i}.xsd", text(size(2_000, 40_000)), zipfile.ZIP_DEFLATED)
    for i in range(700):
        add(f"lib/module_{i}.dll", binary(size(20_000, 150_000)), zipfile.ZIP_DEFLATED)
    for i in range(300):
        add(f"images/img_{i}.jpg", rng.randbytes(size(10_000, 120_000)), zipfile.ZIP_STORED)
    for i in range(8):
        add(f"Quelmar_{i}.exe" if i else "Quelmar.exe", binary(size(8_000_000, 8_000_000)), zipfile.ZIP_DEFLATED)
    add("data/reference.db", rng.randbytes(size(30_000_000, 30_000_000)), zipfile.ZIP_STORED)
