#!/usr/bin/python3
"""Writes the bill of materials of one package: a CycloneDX 1.6 JSON document.

    write_sbom.py --output BILL.cdx.json --epoch SECONDS
                  --package FILE --product-name NAME --product-version VERSION
                  --maker NAME
                  --launcher FILE --launcher-version VERSION
                  --compiler TEXT [--source-url URL] [--commit SHA]
                  --runtime FOLDER --javaw FILE --javaw-branded yes|no
                  --jar FILE --jar-name NAME
                  [--extra FRAGMENT.json]

Every input is a file as it ships: --package the ZIP or MSI the bill
describes, --launcher the launcher (listed under its own file name), --runtime
the runtime folder as packed, --javaw the runtime's javaw.exe as packed
(after branding, when --javaw-branded is yes), --jar the application archive
(listed as --jar-name). --compiler names the launcher's toolchain and its
version ("x86_64-w64-mingw32-g++ 12"), --source-url and --commit the source
it was built from; --epoch is the build time the packages carry.

What the bill holds:
- metadata.component: the product (name, version, the maker as supplier).
  The package is the bill's subject: the component's `hashes` are the
  package's SHA-256 (what a reader checks the download against) and a
  `distribution` external reference names the package's file, relative to
  the bill that lies beside it.
- components, in this order:
  - the launcher: version, maker as supplier, SHA-256; its source as a `vcs`
    external reference and `pedigree.commits`, its compiler as a property;
  - the runtime, from its `release` file: IMPLEMENTOR as supplier,
    JAVA_RUNTIME_VERSION (else JAVA_VERSION) as version, all four values as
    properties, and a package URL pkg:generic/<implementor>/java-runtime.
    The package-URL types have none for Java runtimes, and a linked runtime
    is not any implementor's published artefact anyway, so `generic` it is.
    Its sub-components: each module of MODULES, in the file's order, then
    bin/javaw.exe (SHA-256 as packed, property tobrilunex:javaw:branded) and
    lib/modules (SHA-256) when the folder has it;
  - the application archive: SHA-256, and as sub-components every library
    that a META-INF/maven/<group>/<artifact>/pom.properties names, in the
    archive and in jars nested in it (to NESTING_LIMIT levels, reading at
    most READ_LIMIT bytes of nested jars in all), each with its package URL
    pkg:maven/<group>/<artifact>@<version> and a property with the path it
    was found at ("lib/a.jar!/META-INF/maven/...").
- dependencies: product -> launcher, runtime, archive (and the --extra
  components); runtime -> its modules; archive -> its libraries.

The same inputs give the same bytes: serialNumber is a name-based (version
5) UUID of the package's SHA-256 in a namespace of its own, so a bill names
exactly one package; the timestamp is SECONDS in UTC; components follow the
order above, libraries in byte order of their paths; keys are sorted,
the text is UTF-8 with a newline at the end.

Damaged inputs, never a crash and never a hash of anything but the file:
- refused with a message (no bill is written, an older one is removed): a
  missing input file or folder, a runtime without a `release` file or with
  one that is not UTF-8 text, an application archive that is not a ZIP;
- written with what is known and a property tobrilunex:sbom:incomplete that
  says what is not: a `release` without some of the four keys; a
  pom.properties that cannot be read from the jar, is not UTF-8 text, is
  larger than POM_LIMIT or has no version (group and artifact then come
  from its path); a nested jar that is not a ZIP, cannot be read or lies
  past the nesting or size limits; a name that a jar holds twice (the first
  is read); a launcher built without its source URL or commit.

--extra adds what the build cannot see, such as the licences of the
maker's own code: a JSON object with any of
  "product": {...}, "archive": {...}  fields set on those components
                                      (EXTRA_FIELDS only, never replacing
                                      one the bill already has; properties
                                      are appended);
  "components": [...]                 components appended at the top level,
                                      each with a "bom-ref" of its own, on
                                      which the product then depends.
The result is not checked against the schema here; the tests do that.
"""

import argparse
import hashlib
import io
import json
import os
import re
import struct
import sys
import time
import urllib.parse
import uuid
import zipfile
import zlib

CHUNK = 1 << 20
# A jar in a jar in a jar ... is read this deep, the archive itself being 0.
NESTING_LIMIT = 4
# Nested jars are read into memory: this many bytes of them in all.
READ_LIMIT = 512 << 20
# A pom.properties is a few lines; anything larger is not one.
POM_LIMIT = 64 << 10
# The bills' own UUID namespace (a fixed random UUID): serial numbers are
# uuid5(SERIAL_NAMESPACE, the package's SHA-256 in lower-case hex).
SERIAL_NAMESPACE = uuid.UUID("086e321e-7b28-4c52-9e5f-ef4e097d2509")
RELEASE_KEYS = ("IMPLEMENTOR", "JAVA_VERSION", "JAVA_RUNTIME_VERSION", "MODULES")
POM_PATH = re.compile(r"META-INF/maven/([^/]+)/([^/]+)/pom\.properties")
EXTRA_FIELDS = ("authors", "copyright", "description", "externalReferences", "licenses", "properties")
INCOMPLETE = "tobrilunex:sbom:incomplete"
# What zipfile raises on damaged bytes, beyond BadZipFile: a damaged jar is
# told about, never a crash.
ZIP_ERRORS = (
    zipfile.BadZipFile,
    zipfile.LargeZipFile,
    NotImplementedError,
    RuntimeError,
    EOFError,
    OSError,
    ValueError,
    OverflowError,
    struct.error,
    zlib.error,
)


class Refusal(Exception):
    pass


def sha256_of(path: str) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for chunk in iter(lambda: stream.read(CHUNK), b""):
            digest.update(chunk)
    return digest.hexdigest()


def hashes(path: str) -> list:
    return [{"alg": "SHA-256", "content": sha256_of(path)}]


def prop(name: str, value: str) -> dict:
    return {"name": name, "value": value}


def purl_part(text: str) -> str:
    """A package URL segment: everything but unreserved characters escaped."""
    return urllib.parse.quote(text, safe="")


def read_release(folder: str) -> dict:
    """The runtime's `release` file: KEY="value" lines, as jlink writes them."""
    path = os.path.join(folder, "release")
    if not os.path.isfile(path):
        raise Refusal(
            "the runtime %s has no release file, so its implementor, version and modules are unknown "
            "(jlink writes one: was the runtime copied without it?)" % folder
        )
    with open(path, "rb") as stream:
        data = stream.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise Refusal("the runtime's release file %s is not UTF-8 text" % path)
    values = {}
    for line in text.splitlines():
        key, equals, value = line.partition("=")
        key = key.strip()
        if not equals or not key or key.startswith("#"):
            continue
        value = value.strip()
        if len(value) >= 2 and value[0] == value[-1] == '"':
            value = value[1:-1]
        values[key] = value
    return values


def runtime_component(folder: str, javaw: str, branded: bool) -> dict:
    release = read_release(folder)
    known = {key: release[key] for key in RELEASE_KEYS if release.get(key)}
    missing = [key for key in RELEASE_KEYS if key not in known]
    implementor = known.get("IMPLEMENTOR", "unknown")
    version = known.get("JAVA_RUNTIME_VERSION") or known.get("JAVA_VERSION")
    component = {
        "type": "application",
        "bom-ref": "runtime",
        "name": "java-runtime",
        "supplier": {"name": implementor},
    }
    purl = "pkg:generic/%s/java-runtime" % purl_part(implementor)
    if version:
        component["version"] = version
        purl += "@" + purl_part(version)
    component["purl"] = purl
    properties = [prop("tobrilunex:runtime:" + key, known[key]) for key in RELEASE_KEYS if key in known]
    if missing:
        properties.append(prop(INCOMPLETE, "the release file has no %s" % ", ".join(missing)))
    component["properties"] = properties

    parts = []
    for module in known.get("MODULES", "").split():
        part = {"type": "library", "bom-ref": "runtime/module/" + module, "name": module}
        if "JAVA_VERSION" in known:
            part["version"] = known["JAVA_VERSION"]
        parts.append(part)
    parts.append(
        {
            "type": "application",
            "bom-ref": "runtime/bin/javaw.exe",
            "name": "javaw.exe",
            "hashes": hashes(javaw),
            "properties": [prop("tobrilunex:javaw:branded", "yes" if branded else "no")],
        }
    )
    image = os.path.join(folder, "lib", "modules")
    if os.path.isfile(image):
        parts.append({"type": "file", "bom-ref": "runtime/lib/modules", "name": "lib/modules", "hashes": hashes(image)})
    component["components"] = parts
    return component


def read_pom_properties(data: bytes) -> tuple:
    """({key: value}, what is wrong or None) of a pom.properties' bytes."""
    if len(data) > POM_LIMIT:
        return {}, "it is larger than %d bytes" % POM_LIMIT
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return {}, "it is not UTF-8 text"
    if "\0" in text:
        return {}, "it is not text"
    values = {}
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#!":
            continue
        # A key ends at the first '=', ':' or blank, as in any Java properties file.
        match = re.match(r"([^=:\s]+)\s*[=:\s]?\s*(.*)", line)
        if match:
            values[match.group(1)] = match.group(2).strip()
    return values, None


class Unreadable(Exception):
    pass


def read_entry(archive: zipfile.ZipFile, info: zipfile.ZipInfo, limit: int) -> bytes:
    """An entry's bytes, at most `limit` of them: the size in the directory
    may lie, so one byte more is asked for and its arrival refused."""
    try:
        with archive.open(info) as stream:
            data = stream.read(limit + 1)
    except ZIP_ERRORS as error:
        raise Unreadable("it cannot be read (%s)" % error)
    if len(data) > limit:
        raise Unreadable("it holds more than %d bytes" % limit)
    return data


class ArchiveReader:
    """The libraries that pom.properties files name in a jar and its nested jars."""

    def __init__(self):
        self.libraries = []
        self.notes = []
        self.read = 0

    def scan(self, archive: zipfile.ZipFile, where: str, depth: int):
        seen = set()
        for info in sorted(archive.infolist(), key=lambda entry: entry.filename.encode("utf-8")):
            name = info.filename
            if info.is_dir():
                continue
            if name in seen:
                self.notes.append("%s: the name is in the jar twice, only the first is read" % (where + name))
                continue
            seen.add(name)
            match = POM_PATH.fullmatch(name)
            if match:
                self.library(archive, info, where + name, match.group(1), match.group(2))
            elif name.lower().endswith(".jar"):
                self.nested(archive, info, where + name, depth + 1)

    def library(self, archive, info, path, group, artifact):
        try:
            values, problem = read_pom_properties(read_entry(archive, info, POM_LIMIT))
        except Unreadable as error:
            values, problem = {}, str(error)
        group = values.get("groupId") or group
        artifact = values.get("artifactId") or artifact
        version = values.get("version", "")
        if problem is None and not version:
            problem = "it has no version"
        component = {"type": "library", "bom-ref": "archive/" + path, "group": group, "name": artifact}
        purl = "pkg:maven/%s/%s" % (purl_part(group), purl_part(artifact))
        if version:
            component["version"] = version
            purl += "@" + purl_part(version)
        component["purl"] = purl
        properties = [prop("tobrilunex:archive:path", path)]
        if problem:
            properties.append(prop(INCOMPLETE, "%s: %s" % (path, problem)))
        component["properties"] = properties
        self.libraries.append(component)

    def nested(self, archive, info, path, depth):
        if depth > NESTING_LIMIT:
            self.notes.append("%s: not read, it is nested deeper than %d jars" % (path, NESTING_LIMIT))
            return
        budget = READ_LIMIT - self.read
        if info.file_size > budget:
            self.notes.append("%s: not read, nested jars past %d bytes in all" % (path, READ_LIMIT))
            return
        try:
            data = read_entry(archive, info, budget)
        except Unreadable as error:
            self.notes.append("%s: not read, %s" % (path, error))
            return
        self.read += len(data)
        try:
            inner = zipfile.ZipFile(io.BytesIO(data))
        except ZIP_ERRORS as error:
            self.notes.append("%s: not read, it is not a ZIP (%s)" % (path, error))
            return
        with inner:
            self.scan(inner, path + "!/", depth)


def archive_component(path: str, name: str, maker: str) -> dict:
    reader = ArchiveReader()
    try:
        with zipfile.ZipFile(path) as archive:
            reader.scan(archive, "", 0)
    except ZIP_ERRORS as error:
        raise Refusal("the application archive %s is not a ZIP that can be read (%s)" % (path, error))
    component = {
        "type": "application",
        "bom-ref": "archive",
        "name": name,
        "supplier": {"name": maker},
        "hashes": hashes(path),
    }
    if reader.notes:
        component["properties"] = [prop(INCOMPLETE, note) for note in reader.notes]
    component["components"] = reader.libraries
    return component


def launcher_component(options) -> dict:
    component = {
        "type": "application",
        "bom-ref": "launcher",
        "name": os.path.basename(options.launcher),
        "version": options.launcher_version,
        "supplier": {"name": options.maker},
        "hashes": hashes(options.launcher),
        "properties": [prop("tobrilunex:build:compiler", options.compiler)],
    }
    unknown = []
    if options.source_url:
        component["externalReferences"] = [{"type": "vcs", "url": options.source_url}]
    else:
        unknown.append("source URL")
    if options.commit:
        commit = {"uid": options.commit}
        if options.source_url:
            commit["url"] = options.source_url
        component["pedigree"] = {"commits": [commit]}
    else:
        unknown.append("commit")
    if unknown:
        component["properties"].append(prop(INCOMPLETE, "the build did not know its %s" % " and ".join(unknown)))
    return component


def read_extra(path: str) -> dict:
    try:
        with open(path, "rb") as stream:
            extra = json.loads(stream.read().decode("utf-8"))
    except (OSError, UnicodeDecodeError, ValueError) as error:
        raise Refusal("the extra fragment %s cannot be read: %s" % (path, error))
    if not isinstance(extra, dict):
        raise Refusal("the extra fragment %s is not a JSON object" % path)
    unknown = sorted(set(extra) - {"product", "archive", "components"})
    if unknown:
        raise Refusal("the extra fragment %s has unknown keys: %s" % (path, ", ".join(unknown)))
    for key in ("product", "archive"):
        fields = extra.get(key, {})
        if not isinstance(fields, dict) or set(fields) - set(EXTRA_FIELDS):
            raise Refusal('"%s" in the extra fragment %s may set only %s' % (key, path, ", ".join(EXTRA_FIELDS)))
    components = extra.get("components", [])
    if not isinstance(components, list) or not all(
        isinstance(component, dict) and isinstance(component.get("bom-ref"), str) for component in components
    ):
        raise Refusal('"components" in the extra fragment %s must be a list of components with a "bom-ref"' % path)
    return extra


def add_fields(component: dict, fields: dict, what: str):
    for key in EXTRA_FIELDS:
        if key not in fields:
            continue
        if key == "properties" and key in component:
            component[key] = component[key] + fields[key]
        elif key in component:
            raise Refusal("the extra fragment would replace the %s's %s" % (what, key))
        else:
            component[key] = fields[key]


def bill(options) -> dict:
    package_hash = sha256_of(options.package)
    product = {
        "type": "application",
        "bom-ref": "product",
        "name": options.product_name,
        "version": options.product_version,
        "supplier": {"name": options.maker},
        "hashes": [{"alg": "SHA-256", "content": package_hash}],
        "externalReferences": [
            {
                "type": "distribution",
                "url": urllib.parse.quote(os.path.basename(options.package)),
                "comment": "the package this bill describes, beside it",
                "hashes": [{"alg": "SHA-256", "content": package_hash}],
            }
        ],
    }
    launcher = launcher_component(options)
    runtime = runtime_component(options.runtime, options.javaw, options.javaw_branded == "yes")
    archive = archive_component(options.jar, options.jar_name, options.maker)
    extra = read_extra(options.extra) if options.extra else {}
    add_fields(product, extra.get("product", {}), "product")
    add_fields(archive, extra.get("archive", {}), "archive")
    components = [launcher, runtime, archive] + extra.get("components", [])

    references = [component["bom-ref"] for component in components]
    for part in runtime["components"] + archive["components"]:
        references.append(part["bom-ref"])
    taken = {"product"}
    for reference in references:
        if reference in taken:
            raise Refusal('two components have the reference "%s"' % reference)
        taken.add(reference)

    modules = [part["bom-ref"] for part in runtime["components"] if part["type"] == "library"]
    dependencies = [
        {"ref": "product", "dependsOn": [component["bom-ref"] for component in components]},
        {"ref": "runtime", "dependsOn": modules},
        {"ref": "archive", "dependsOn": [part["bom-ref"] for part in archive["components"]]},
    ]
    return {
        "$schema": "http://cyclonedx.org/schema/bom-1.6.schema.json",
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": "urn:uuid:%s" % uuid.uuid5(SERIAL_NAMESPACE, package_hash),
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(options.epoch)),
            "tools": {"components": [{"type": "application", "name": "write_sbom.py"}]},
            "component": product,
        },
        "components": components,
        "dependencies": dependencies,
    }


def main(arguments=None):
    parser = argparse.ArgumentParser(description="Writes a package's CycloneDX bill of materials.")
    parser.add_argument("--output", required=True)
    parser.add_argument("--epoch", required=True, type=int)
    parser.add_argument("--package", required=True)
    parser.add_argument("--product-name", required=True)
    parser.add_argument("--product-version", required=True)
    parser.add_argument("--maker", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--launcher-version", required=True)
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--source-url", default="")
    parser.add_argument("--commit", default="")
    parser.add_argument("--runtime", required=True)
    parser.add_argument("--javaw", required=True)
    parser.add_argument("--javaw-branded", required=True, choices=("yes", "no"))
    parser.add_argument("--jar", required=True)
    parser.add_argument("--jar-name", required=True)
    parser.add_argument("--extra")
    options = parser.parse_args(arguments)

    # An older bill must not outlive a refusal beside a newer package.
    if os.path.lexists(options.output):
        os.remove(options.output)
    try:
        if options.epoch < 0:
            raise Refusal("--epoch must be seconds since 1970 (it is %d)" % options.epoch)
        files = (
            ("package", options.package),
            ("launcher", options.launcher),
            ("javaw", options.javaw),
            ("jar", options.jar),
        )
        for what, path in files:
            if not os.path.isfile(path):
                raise Refusal("--%s %s is not a file" % (what, path))
        if not os.path.isdir(options.runtime):
            raise Refusal("--runtime %s is not a folder" % options.runtime)
        text = json.dumps(bill(options), indent=2, sort_keys=True, ensure_ascii=False) + "\n"
    except Refusal as refusal:
        raise SystemExit("write_sbom.py: %s" % refusal)
    except OSError as error:
        raise SystemExit("write_sbom.py: %s" % error)
    partial = options.output + ".partial"
    with open(partial, "w", encoding="utf-8", newline="\n") as stream:
        stream.write(text)
    os.replace(partial, options.output)


if __name__ == "__main__":
    main()
