"""What a package's bill of materials must say about the package it lies
beside: it validates against CycloneDX 1.6, names the package and its
SHA-256, and every hash of a shipped file equals that file as the package
holds it (read back from the ZIP, or from the installer with msiextract).
Shared by the packages' tests (package_bills.py) and the vendor's guide
followed as written (tests/packaging/shipping_example.py)."""

import hashlib
import json
import os
import subprocess
import tempfile
import urllib.parse
import zipfile
from pathlib import Path

import schema_check


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def bill_of(package: Path) -> Path:
    """The bill beside a package: the package's file name and .cdx.json."""
    return package.with_name(package.name + ".cdx.json")


def by_ref(components) -> dict:
    return {component["bom-ref"]: component for component in components}


def digest(component) -> str:
    (entry,) = component["hashes"]
    return entry["content"] if entry["alg"] == "SHA-256" else "not SHA-256: %s" % entry["alg"]


def zip_files(package: Path, top: str, exe_name: str, jar_name: str) -> dict:
    """{what: bytes} of the shipped files the bill hashes, from the ZIP."""
    with zipfile.ZipFile(package) as archive:
        read = lambda name: archive.read(top + "/" + name)  # noqa: E731
        return {"launcher": read(exe_name), "javaw": read("runtime/bin/javaw.exe"), "archive": read("app/" + jar_name),
                "modules": read("runtime/lib/modules")}


def installer_files(package: Path, exe_name: str, jar_name: str) -> dict:
    """{what: bytes} of the shipped files the bill hashes, extracted from the
    installer as Windows Installer would install them (msiextract)."""
    with tempfile.TemporaryDirectory(prefix="tobrilunex-msiextract-") as folder:
        result = subprocess.run(["msiextract", "-C", folder, str(package)], capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError("msiextract %s failed:\n%s" % (package, result.stderr))
        found = {}
        wanted = {"launcher": exe_name, "javaw": "runtime/bin/javaw.exe", "archive": "app/" + jar_name,
                  "modules": "runtime/lib/modules"}
        for root, _, names in os.walk(folder):
            for name in names:
                path = Path(root, name)
                relative = path.relative_to(folder).as_posix()
                for what, suffix in wanted.items():
                    if relative.endswith("/" + suffix):
                        found.setdefault(what, []).append(path.read_bytes())
        missing = sorted(set(wanted) - set(found))
        twice = sorted(what for what, copies in found.items() if len(copies) > 1)
        if missing or twice:
            raise AssertionError("the installer holds no %s, or more than one %s" % (missing, twice))
        return {what: copies[0] for what, copies in found.items()}


def problems(package: Path, shipped: dict) -> list:
    """What is wrong with the bill beside `package`, given the shipped files'
    bytes (zip_files, installer_files); [] when nothing is."""
    bill = bill_of(package)
    if not bill.is_file():
        return ["%s has no bill of materials beside it (%s)" % (package.name, bill.name)]
    document = json.loads(bill.read_text(encoding="utf-8"))
    found = ["%s: %s" % (bill.name, problem) for problem in schema_check.errors(document)]
    product = document["metadata"]["component"]
    package_hash = sha256(package.read_bytes())
    (distribution,) = product["externalReferences"]
    if digest(product) != package_hash or digest(distribution) != package_hash:
        found.append("%s: the product's hash is not the package's" % bill.name)
    if urllib.parse.unquote(distribution["url"]) != package.name:
        found.append("%s: names the package %r, not %r" % (bill.name, distribution["url"], package.name))
    components = by_ref(document["components"])
    runtime = by_ref(components["runtime"]["components"])
    for what, component in (("launcher", components["launcher"]), ("javaw", runtime["runtime/bin/javaw.exe"]),
                            ("archive", components["archive"]), ("modules", runtime["runtime/lib/modules"])):
        if digest(component) != sha256(shipped[what]):
            found.append("%s: the %s's hash is not the one of the file the package holds" % (bill.name, what))
    return found
