#!/usr/bin/python3
"""Writes the Windows package manager's three manifests (version, default
locale, installer; manifest format 1.6.0) for the product's installer and,
when a ZIP and its URL are given, for the portable ZIP:

    write_manifests.py --id Publisher.Product --msi FILE --msi-url URL
                       --name NAME --publisher NAME --version VERSION
                       --license TEXT --short-description TEXT
                       [--zip FILE --zip-url URL [--command-alias NAME]]
                       [--publisher-url URL] [--package-url URL] [--license-url URL]
                       [--support-url URL] [--copyright TEXT] [--locale en-US]
                       [--architecture x64|arm64] --out FOLDER

The installer's product code, upgrade code, version and scope are read from
the MSI itself (`msiinfo export FILE Property`, msitools), so that they
always are the package's own: a package that sets ALLUSERS=1 installs per
machine, any other per user. Each installer's SHA-256 is taken from its
bytes. The ZIP's entry point is the launcher in the ZIP's one top folder,
which must be there. Both installers carry --architecture, the machine the
product's Java runtime is for (the launcher is an x64 program, which runs on
either).

Every value is checked as the manifest format's schema checks it (the
identifier's parts, URLs, lengths, no control characters); a refusal names
the option and what is wrong, and no manifest is written. The same inputs
give the same bytes: nothing depends on the time or the machine.

The three files are FOLDER/<id>.yaml, FOLDER/<id>.locale.<locale>.yaml and
FOLDER/<id>.installer.yaml, as the package manager's repositories name them.
"""

import argparse
import hashlib
import json
import re
import subprocess
import sys
import zipfile
from pathlib import Path

MANIFEST_VERSION = "1.6.0"
SCHEMA_URL = "https://aka.ms/winget-manifest.%s.%s.schema.json"

# The format's own rules (manifest schema 1.6.0).
IDENTIFIER_PART = r"[^\.\s\\/:\*\?\"<>\|\x01-\x1f]{1,32}"
IDENTIFIER = re.compile(r"^%s(\.%s){1,7}$" % (IDENTIFIER_PART, IDENTIFIER_PART))
VERSION = re.compile(r"^[^\\/:\*\?\"<>\|\x01-\x1f]+$")
LOCALE = re.compile(r"^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$")
URL = re.compile(r"^([Hh][Tt][Tt][Pp][Ss]?)://.+$")
GUID = re.compile(r"^\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}$")
CONTROL = re.compile(r"[\x00-\x1f\x7f]")
# (minimum, maximum) length of each text field.
LENGTHS = {
    "PackageIdentifier": (1, 128), "PackageVersion": (1, 128), "PackageLocale": (1, 20), "Publisher": (2, 256),
    "PackageName": (2, 256), "License": (3, 512), "ShortDescription": (3, 256), "Copyright": (3, 512),
    "PortableCommandAlias": (1, 40), "RelativeFilePath": (1, 512), "Url": (1, 2048),
}


class Refusal(Exception):
    pass


def check_text(option: str, field: str, value: str) -> str:
    low, high = LENGTHS[field]
    if CONTROL.search(value):
        raise Refusal("%s must hold no control characters: %r" % (option, value))
    if not low <= len(value) <= high:
        raise Refusal("%s must be %d to %d characters long (it has %d): %r" % (option, low, high, len(value), value))
    return value


def check_url(option: str, value: str) -> str:
    check_text(option, "Url", value)
    if not URL.match(value) or " " in value:
        raise Refusal("%s must be an http:// or https:// URL without blanks: %r" % (option, value))
    return value


def check_identifier(value: str) -> str:
    check_text("--id", "PackageIdentifier", value)
    if not IDENTIFIER.match(value):
        raise Refusal("--id must be Publisher.Product: two to eight parts of 1 to 32 characters, separated by "
                      "dots, without blanks or any of \\ / : * ? \" < > |: %r" % value)
    return value


def msi_properties(msi: Path) -> dict:
    """The installer's Property table."""
    try:
        export = subprocess.run(["msiinfo", "export", str(msi), "Property"], stdin=subprocess.DEVNULL,
                                capture_output=True, check=True)
    except (OSError, subprocess.CalledProcessError) as error:
        raise Refusal("--msi: cannot read the Property table of %s (msitools' msiinfo): %s" % (msi, error))
    rows = [line.rstrip("\r").split("\t", 1) for line in export.stdout.decode("utf-8").splitlines()[3:]]
    return {row[0]: row[1] for row in rows if len(row) == 2}


def sha256(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest().upper()


def zip_entry_point(archive: Path, launcher: str) -> str:
    """The launcher's path in the ZIP, with backslashes: <top folder>\\<launcher>."""
    try:
        with zipfile.ZipFile(archive) as opened:
            names = opened.namelist()
    except (OSError, zipfile.BadZipFile) as error:
        raise Refusal("--zip: %s is not a ZIP archive: %s" % (archive, error))
    tops = sorted({name.split("/", 1)[0] for name in names})
    if len(tops) != 1:
        raise Refusal("--zip: %s must hold one top folder, not %s" % (archive, tops))
    entry = "%s/%s" % (tops[0], launcher)
    if entry not in names:
        raise Refusal("--zip: %s holds no %s" % (archive, entry))
    return entry.replace("/", "\\")


def command_alias(name: str) -> str:
    """A command name made of the product's name: `Acme Studio` gives
    `acme-studio`."""
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-") or "app"


# --- YAML ------------------------------------------------------------------

PLAIN = re.compile(r"^[A-Za-z][A-Za-z0-9 ._/:@+(),{}-]*$")
YAML_WORDS = {"true", "false", "yes", "no", "on", "off", "y", "n", "null", "~"}


def scalar(value) -> str:
    """A string as a plain YAML scalar where that reads back the same, else
    double-quoted (a JSON string is a valid YAML double-quoted scalar)."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if (PLAIN.match(value) and value.lower() not in YAML_WORDS and ": " not in value and " #" not in value
            and not value.endswith((" ", ":"))):
        return value
    return json.dumps(value, ensure_ascii=False)


def emit(value, indent=0) -> list:
    """Block-style YAML lines of a dict of strings, lists and dicts."""
    pad = " " * indent
    lines = []
    for key, item in value.items():
        if isinstance(item, dict):
            lines.append("%s%s:" % (pad, key))
            lines += emit(item, indent + 2)
        elif isinstance(item, list):
            lines.append("%s%s:" % (pad, key))
            for element in item:
                inner = emit(element, indent + 2) if isinstance(element, dict) else [pad + "  " + scalar(element)]
                inner[0] = pad + "- " + inner[0][len(pad) + 2:]
                lines += inner
        else:
            lines.append("%s%s: %s" % (pad, key, scalar(item)))
    return lines


def document(kind: str, fields: dict) -> str:
    header = ["# Written by the build (tools/manifests/write_manifests.py).",
              "# yaml-language-server: $schema=" + SCHEMA_URL % (kind, MANIFEST_VERSION), ""]
    body = dict(fields, ManifestType=kind, ManifestVersion=MANIFEST_VERSION)
    return "\n".join(header + emit(body)) + "\n"


# --- The manifests -----------------------------------------------------------


def manifests(options) -> dict:
    """{file name: text} of the three manifests."""
    identifier = check_identifier(options.id)
    version = check_text("--version", "PackageVersion", options.version)
    if not VERSION.match(version):
        raise Refusal("--version must hold none of \\ / : * ? \" < > |: %r" % version)
    locale = check_text("--locale", "PackageLocale", options.locale)
    if not LOCALE.match(locale):
        raise Refusal("--locale must be a language tag such as en-US: %r" % locale)

    properties = msi_properties(options.msi)
    for name in ("ProductCode", "UpgradeCode", "ProductVersion", "ProductName", "Manufacturer"):
        if name not in properties:
            raise Refusal("--msi: %s has no %s property" % (options.msi, name))
    for name in ("ProductCode", "UpgradeCode"):
        if not GUID.match(properties[name]):
            raise Refusal("--msi: the %s of %s is no GUID in braces: %r" % (name, options.msi, properties[name]))
    scope = "machine" if properties.get("ALLUSERS") == "1" else "user"

    locale_fields = {
        "PackageIdentifier": identifier, "PackageVersion": version, "PackageLocale": locale,
        "Publisher": check_text("--publisher", "Publisher", options.publisher),
    }
    if options.publisher_url:
        locale_fields["PublisherUrl"] = check_url("--publisher-url", options.publisher_url)
    if options.support_url:
        locale_fields["PublisherSupportUrl"] = check_url("--support-url", options.support_url)
    locale_fields["PackageName"] = check_text("--name", "PackageName", options.name)
    if options.package_url:
        locale_fields["PackageUrl"] = check_url("--package-url", options.package_url)
    locale_fields["License"] = check_text("--license", "License", options.license)
    if options.license_url:
        locale_fields["LicenseUrl"] = check_url("--license-url", options.license_url)
    if options.copyright:
        locale_fields["Copyright"] = check_text("--copyright", "Copyright", options.copyright)
    locale_fields["ShortDescription"] = check_text("--short-description", "ShortDescription",
                                                   options.short_description)

    # What Add/Remove Programs shows of the package. The format leaves
    # DisplayVersion out when it is the PackageVersion.
    entry = {"DisplayName": properties["ProductName"], "Publisher": properties["Manufacturer"]}
    if properties["ProductVersion"] != version:
        entry["DisplayVersion"] = properties["ProductVersion"]
    entry.update(ProductCode=properties["ProductCode"], UpgradeCode=properties["UpgradeCode"])
    installers = [{
        "Architecture": options.architecture,
        "InstallerType": "msi",
        "Scope": scope,
        "InstallerUrl": check_url("--msi-url", options.msi_url),
        "InstallerSha256": sha256(options.msi),
        "InstallerSwitches": {
            "Silent": "/quiet",
            "SilentWithProgress": "/passive",
            "InstallLocation": 'INSTALLDIR="<INSTALLPATH>"',
        },
        "UpgradeBehavior": "install",
        "ProductCode": properties["ProductCode"],
        "AppsAndFeaturesEntries": [entry],
    }]  # fmt: skip
    if (options.zip is None) != (options.zip_url is None):
        raise Refusal("--zip and --zip-url go together")
    if options.zip is not None:
        alias = check_text("--command-alias", "PortableCommandAlias",
                           options.command_alias or command_alias(options.name))
        entry = check_text("--launcher", "RelativeFilePath", zip_entry_point(options.zip, options.launcher))
        installers.append({
            "Architecture": options.architecture,
            "InstallerType": "zip",
            "InstallerUrl": check_url("--zip-url", options.zip_url),
            "InstallerSha256": sha256(options.zip),
            "NestedInstallerType": "portable",
            "NestedInstallerFiles": [{"RelativeFilePath": entry, "PortableCommandAlias": alias}],
        })  # fmt: skip

    common = {"PackageIdentifier": identifier, "PackageVersion": version}
    return {
        identifier + ".yaml": document("version", dict(common, DefaultLocale=locale)),
        "%s.locale.%s.yaml" % (identifier, locale): document("defaultLocale", locale_fields),
        identifier + ".installer.yaml": document("installer", dict(common, Installers=installers)),
    }


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--id", required=True, help="PackageIdentifier, Publisher.Product")
    parser.add_argument("--msi", required=True, type=Path)
    parser.add_argument("--msi-url", required=True)
    parser.add_argument("--zip", type=Path)
    parser.add_argument("--zip-url")
    parser.add_argument("--launcher", default="Tobrilunex.exe", help="the launcher's file name in the ZIP's folder")
    parser.add_argument("--command-alias", help="the portable command's name; default: made of --name")
    parser.add_argument("--name", required=True)
    parser.add_argument("--publisher", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--license", required=True)
    parser.add_argument("--short-description", required=True)
    parser.add_argument("--publisher-url")
    parser.add_argument("--support-url")
    parser.add_argument("--package-url")
    parser.add_argument("--license-url")
    parser.add_argument("--copyright")
    parser.add_argument("--locale", default="en-US")
    parser.add_argument("--architecture", default="x64", choices=["x64", "arm64"])
    parser.add_argument("--out", required=True, type=Path)
    return parser.parse_args(argv)


def main(argv) -> int:
    options = parse(argv)
    try:
        texts = manifests(options)
    except Refusal as refusal:
        sys.stderr.write("write_manifests.py: %s\n" % refusal)
        return 1
    options.out.mkdir(parents=True, exist_ok=True)
    for name, text in texts.items():
        (options.out / name).write_bytes(text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
