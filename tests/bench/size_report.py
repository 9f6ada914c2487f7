#!/usr/bin/python3
"""What the launcher's executable is made of: its size on disk, the share of
code, data, resources and headers, and the libraries it imports.

    size_report.py Tobrilunex.exe           prints the report
    size_report.py --check Tobrilunex.exe   also fails (status 1) when the file
                                            is over budget

Which libraries it may import is checked with the image
(tests/image/image_test.py); here they are only shown.

Needs Debian's python3-pefile (run with /usr/bin/python3).
"""

import sys

import pefile

# The whole file, icons included, packed by nothing.
BUDGET_BYTES = 56 * 1024

# Which section holds what. Everything not in a section (the headers, the
# alignment padding between sections) counts as headers.
CODE_SECTIONS = {".text"}
RESOURCE_SECTIONS = {".rsrc"}

RESOURCE_KINDS = {
    pefile.RESOURCE_TYPE["RT_ICON"]: "icons",
    pefile.RESOURCE_TYPE["RT_GROUP_ICON"]: "icons",
    pefile.RESOURCE_TYPE["RT_VERSION"]: "version information",
    pefile.RESOURCE_TYPE["RT_MANIFEST"]: "manifest",
}


def resource_bytes(pe):
    """Bytes of resource data by kind (icons, version information, manifest)."""
    kinds = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return kinds
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        name = RESOURCE_KINDS.get(kind.id, "other")
        for entry in kind.directory.entries:
            for language in entry.directory.entries:
                kinds[name] = kinds.get(name, 0) + language.data.struct.Size
    return kinds


def analyse(path):
    """The file's size, its bytes by share, resources by kind and imports."""
    with open(path, "rb") as image:
        data = image.read()
    pe = pefile.PE(data=data)
    shares = {"code": 0, "data": 0, "resources": 0}
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode()
        share = "code" if name in CODE_SECTIONS else "resources" if name in RESOURCE_SECTIONS else "data"
        shares[share] += section.SizeOfRawData
    shares["headers"] = len(data) - sum(shares.values())
    imports = sorted(entry.dll.decode() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    return {
        "bytes": len(data),
        "shares": shares,
        "resources": resource_bytes(pe),
        "imports": imports,
        "delay_imports": hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"),
    }


def problems(report):
    """Why the file misses its budget, if it does."""
    found = []
    if report["bytes"] > BUDGET_BYTES:
        found.append(f"{report['bytes']} bytes, over the budget of {BUDGET_BYTES}")
    return found


def main(arguments):
    check = "--check" in arguments
    paths = [argument for argument in arguments if argument != "--check"]
    if len(paths) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    report = analyse(paths[0])
    total = report["bytes"]
    print(f"{paths[0]}: {total} bytes ({total / 1024:.1f} KiB of a budget of {BUDGET_BYTES // 1024} KiB)")
    for share, size in report["shares"].items():
        print(f"  {share:<10} {size:>7} bytes  {100 * size / total:5.1f} %")
    for kind, size in sorted(report["resources"].items()):
        print(f"    {kind:<20} {size:>7} bytes")
    print("  imports    " + ", ".join(report["imports"]))
    found = problems(report)
    for problem in found:
        print("MISS: " + problem)
    return 1 if check and found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
