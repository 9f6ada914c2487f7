#!/usr/bin/python3
"""Writes the updater's ZIP and DEFLATE fixtures, made by other tools than
the reader under test: Python's zipfile and zlib, and the product's own
packer (tools/pack_zip/pack_zip.py).

    updater_fixtures.py PACK_ZIP OUTPUT_FOLDER

OUTPUT_FOLDER/deflate/NAME.raw and NAME.deflate: data and a raw DEFLATE
stream of them (zlib, window 2^15, no header).
OUTPUT_FOLDER/tree/: a product-like tree; OUTPUT_FOLDER/packed.zip: that
tree packed by pack_zip.py; OUTPUT_FOLDER/stored.zip: the same entries
stored, by zipfile.
OUTPUT_FOLDER/hostile/NAME.zip: archives the reader must refuse.
The same inputs give the same bytes.
"""

import os
import random
import shutil
import subprocess
import sys
import warnings
import zipfile
import zlib

pack_zip, output = sys.argv[1], sys.argv[2]
shutil.rmtree(output, ignore_errors=True)
os.makedirs(output + "/deflate")
os.makedirs(output + "/hostile")
generator = random.Random(28)
# zipfile warns about the duplicate names these fixtures are made of.
warnings.simplefilter("ignore", UserWarning)


def deflated(data: bytes, level: int = 6, strategy: int = zlib.Z_DEFAULT_STRATEGY) -> bytes:
    compressor = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    return compressor.compress(data) + compressor.flush()


text = b"".join(b"line %d of a text that repeats itself with small changes\n" % (i % 97) for i in range(40000))
noise = bytes(generator.getrandbits(8) for _ in range(300000))
samples = {
    "empty": (b"", 6, zlib.Z_DEFAULT_STRATEGY),
    "short": (b"hello, hello, hello", 6, zlib.Z_DEFAULT_STRATEGY),
    "text": (text, 6, zlib.Z_DEFAULT_STRATEGY),
    "text_best": (text, 9, zlib.Z_DEFAULT_STRATEGY),
    "text_stored": (text[:200000], 0, zlib.Z_DEFAULT_STRATEGY),
    "text_fixed": (text[:100000], 6, zlib.Z_FIXED),
    "text_huffman": (text[:100000], 6, zlib.Z_HUFFMAN_ONLY),
    "text_rle": (text[:100000], 6, zlib.Z_RLE),
    "noise": (noise, 6, zlib.Z_DEFAULT_STRATEGY),
    "zeros": (bytes(1 << 20), 9, zlib.Z_DEFAULT_STRATEGY),
}
for name, (data, level, strategy) in samples.items():
    with open("%s/deflate/%s.raw" % (output, name), "wb") as f:
        f.write(data)
    with open("%s/deflate/%s.deflate" % (output, name), "wb") as f:
        f.write(deflated(data, level, strategy))

tree = output + "/tree"
files = {
    "Tobrilunex.exe": b"MZ launcher",
    "app/builder.jar": text[:50000],
    "runtime/bin/javaw.exe": noise[:70000],
    "runtime/lib/modules": text + noise[:1000],
    "runtime/empty.txt": b"",
    "documents/r\u00e9sum\u00e9 \u0444\u0430\u0439\u043b.txt": "letters outside ASCII\n".encode(),
}
for name, data in files.items():
    os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
    with open(os.path.join(tree, name), "wb") as f:
        f.write(data)
os.makedirs(tree + "/runtime/conf/empty folder")
arguments = [sys.executable, pack_zip, "--output", output + "/packed.zip", "--epoch", "1767225600"]
for top in sorted(os.listdir(tree)):
    if os.path.isdir(os.path.join(tree, top)):
        arguments += ["--tree", top, os.path.join(tree, top)]
    else:
        arguments += ["--file", top, os.path.join(tree, top)]
subprocess.run(arguments, check=True)

date = (2026, 1, 1, 0, 0, 0)


def entry(name: str) -> zipfile.ZipInfo:
    return zipfile.ZipInfo(name, date)


with zipfile.ZipFile(output + "/stored.zip", "w", compression=zipfile.ZIP_STORED) as archive:
    archive.writestr(entry("runtime/conf/empty folder/"), b"")
    for name, data in files.items():
        archive.writestr(entry(name), data)

# A small archive of every kind of entry, for changing each of its bytes.
with zipfile.ZipFile(output + "/small.zip", "w") as archive:
    archive.writestr(entry("app/"), b"")
    archive.writestr(entry("app/stored.txt"), b"stored bytes", compress_type=zipfile.ZIP_STORED)
    archive.writestr(entry("app/deflated.txt"), text[:3000], compress_type=zipfile.ZIP_DEFLATED)


def hostile(name: str, entries, compression=zipfile.ZIP_DEFLATED) -> str:
    path = "%s/hostile/%s.zip" % (output, name)
    with zipfile.ZipFile(path, "w", compression=compression) as archive:
        for entry_name, data in entries:
            archive.writestr(entry(entry_name), data)
    return path


for name, entry_name in {
    "parent": "../evil.txt",
    "inner_parent": "app/../../evil.txt",
    "absolute": "/etc/evil",
    "drive": "C:/evil.txt",
    "stream": "app/builder.jar:evil",
    "backslash": "app\\evil.txt",
    "device": "app/CON.txt",
    "device_com": "com1",
    "trailing_dot": "app/evil.",
    "trailing_blank": "app/evil ",
    "empty_component": "app//evil.txt",
    "dot_component": "./evil.txt",
    "wildcard": "app/evil*.txt",
}.items():
    hostile(name, [("app/ok.txt", b"fine"), (entry_name, b"evil")])
hostile("duplicate", [("app/a.txt", b"1"), ("app/a.txt", b"2")])
hostile("duplicate_case", [("App/Readme.TXT", b"1"), ("app/README.txt", b"2")])
hostile("duplicate_letters", [("app/\u00e9t\u00e9.txt", b"1"), ("APP/\u00c9T\u00c9.txt", b"2")])
hostile("file_and_folder", [("app/x", b"1"), ("app/x/y.txt", b"2")])

# One byte of stored data changed: the CRC-32 no longer holds.
path = hostile("crc", [("app/a.txt", b"the contents")], zipfile.ZIP_STORED)
data = bytearray(open(path, "rb").read())
data[data.index(b"the contents")] ^= 1
open(path, "wb").write(bytes(data))

# The end record cut off, and the archive cut in its middle.
whole = open(output + "/packed.zip", "rb").read()
open(output + "/hostile/truncated_end.zip", "wb").write(whole[:-10])
open(output + "/hostile/truncated_middle.zip", "wb").write(whole[: len(whole) // 2])
# Something in front of the archive: the offsets no longer meet.
open(output + "/hostile/prefixed.zip", "wb").write(b"MZ" + whole)
