#!/usr/bin/python3
"""Writes the product's ZIP from files and folders where they lie.

    pack_zip.py --output ZIP --epoch SECONDS
                [--file NAME PATH] [--tree PREFIX FOLDER] ...

--file puts the file PATH into the ZIP as NAME; --tree puts every file and
folder below FOLDER under PREFIX. A --file wins over a --tree for the same
name (the branded javaw.exe over the runtime's own).

The same inputs give the same bytes, wherever and whenever they are packed:
- entries in byte order of their UTF-8 names, each folder as an entry of its
  own before what it holds (an empty folder of the runtime is kept);
- every entry has the time SECONDS (in UTC, as a ZIP's DOS time holds it)
  and fixed attributes (folders 755, files 644), and no extra fields: no
  owner, no access or change time of the machine that packed it;
- names are stored as UTF-8 with the flag that says so, which Windows'
  Explorer and every current unzip read (letters outside ASCII survive);
- contents are deflated at level 6, as `zip -6` does.
Nothing is written but the output file.
"""

import argparse
import os
import shutil
import sys
import time
import zipfile

CHUNK = 1 << 20
ZIP64_LIMIT = 0x7FFFFFFF


def collect(trees, files) -> dict:
    """{entry name: source path, or None for a folder}."""
    entries = {}
    for name, path in trees:
        name = name.strip("/")
        if not os.path.isdir(path):
            raise SystemExit("pack_zip.py: %s is not a folder" % path)
        entries[name] = None
        for folder, folders, names in os.walk(path, onerror=lambda error: sys.exit("pack_zip.py: %s" % error)):
            relative = os.path.relpath(folder, path)
            prefix = name if relative == "." else name + "/" + relative.replace(os.sep, "/")
            for child in folders:
                entries[prefix + "/" + child] = None
            for child in names:
                entries[prefix + "/" + child] = os.path.join(folder, child)
    for name, path in files:
        if not os.path.isfile(path):
            raise SystemExit("pack_zip.py: %s is not a file" % path)
        entries[name.strip("/")] = path
    # Every folder above an entry is an entry too.
    for name in list(entries):
        parts = name.split("/")
        for depth in range(1, len(parts)):
            entries.setdefault("/".join(parts[:depth]), None)
    return entries


def encoded(name: str) -> bytes:
    try:
        return name.encode("utf-8")
    except UnicodeEncodeError:
        raise SystemExit("pack_zip.py: a file name is not valid UTF-8: %r" % name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("--epoch", required=True, type=int)
    parser.add_argument("--file", nargs=2, action="append", default=[], metavar=("NAME", "PATH"))
    parser.add_argument("--tree", nargs=2, action="append", default=[], metavar=("PREFIX", "FOLDER"))
    options = parser.parse_args()
    entries = collect(options.tree, options.file)
    date_time = time.gmtime(options.epoch)[:6]

    with zipfile.ZipFile(options.output, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for name in sorted(entries, key=encoded):
            source = entries[name]
            if source is None:
                info = zipfile.ZipInfo(name + "/", date_time)
                info.create_system = 3
                info.external_attr = (0o40755 << 16) | 0x10
                archive.writestr(info, b"", compress_type=zipfile.ZIP_STORED)
                continue
            info = zipfile.ZipInfo(name, date_time)
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(source, "rb") as data, archive.open(info, "w",
                                                          force_zip64=os.path.getsize(source) > ZIP64_LIMIT) as out:
                shutil.copyfileobj(data, out, CHUNK)


if __name__ == "__main__":
    main()
