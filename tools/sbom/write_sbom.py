#!/usr/bin/python3
"""Writes the bill of materials of one package: a CycloneDX 1.6 JSON document.

    write_sbom.py --output BILL.cdx.json --epoch SECONDS
                  --package FILE --product-name NAME --product-version VERSION
                  --maker NAME
                  --launcher FILE --launcher-version VERSION
                  --compiler TEXT [--source-url URL] [--commit SHA]
                  --runtime FOLDER --javaw FILE --javaw-branded yes|no
                  --jar FILE --jar-name NAME
                  [--architecture x64|arm64] [--extra FRAGMENT.json]

Every input is a file as it ships: --package the ZIP or MSI the bill
describes, --launcher the launcher (listed under its own file name), --runtime
the runtime folder as packed, --javaw the runtime's javaw.exe as packed
(after branding, when --javaw-branded is yes), --jar the application archive
(listed as --jar-name). --compiler names the launcher's toolchain and its
version ("x86_64-w64-mingw32-g++ 12"), --source-url and --commit the source
it was built from; --epoch is the build time the packages carry;
--architecture the processor the package is for (x64 when not given).

What the bill holds:
- metadata.component: the product (name, version, the maker as supplier).
  The package is the bill's subject: the component's `hashes` are the
  package's SHA-256 (what a reader checks the download against) and a
  `distribution` external reference names the package's file, relative to
  the bill that lies beside it; the property tobrilunex:package:architecture
  says which processor it is for.
- components, in this order:
  - the launcher: version, maker as supplier, SHA-256; its source as a `vcs`
    external reference and `pedigree.commits`, its compiler as a property;
  - the runtime, from its `release` file: IMPLEMENTOR as supplier,
    JAVA_RUNTIME_VERSION (else JAVA_VERSION) as version, all four values as
    properties, and a package URL pkg:generic/<implementor>/java-runtime.
    The package-URL types have none for Java runtimes, and a linked runtime
    is not any implementor's published artefact anyway, so `generic` it is.
    The property tobrilunex:runtime:architecture names the processor.
    Its sub-components: each module of MODULES, in the file's order, then
    bin/javaw.exe (SHA-256 as packed, property tobrilunex:javaw:branded) and
    lib/modules (SHA-256) when the folder has it;
  - the application archive: SHA-256, the completeness counts as properties
    (tobrilunex:archive:nested-jars, ...-with-purl, ...-without-purl), and
    as sub-components, in byte order of their paths:
    - every jar nested in it, at any depth to NESTING_LIMIT (READ_LIMIT
      bytes of nested jars in all), identified or not: its SHA-1 and
      SHA-256, its path ("lib/a.jar", "lib/a.jar!/b.jar") as a property and
      as evidence.occurrences, its size, and what it is from the evidence,
      weighed in this order: the jar's META-INF/maven/<group>/<artifact>/
      pom.properties (and pom.xml), its MANIFEST.MF (Implementation-*,
      Bundle-SymbolicName and -Version, Automatic-Module-Name,
      Specification-*), its file name (name-version[-classifier].jar). Each
      field (group, name, version, purl) takes its first source; every
      source is recorded in evidence.identity with its technique and
      confidence. Only a Maven folder gives a group, so only a jar
      identified by one has a package URL pkg:maven/<group>/<artifact>@<v>;
    - every library shaded into a jar: each Maven folder (in the archive,
      and in a nested jar besides the jar's own), with its package URL;
      and, in the archive itself, a META-INF/<name>.kotlin_module, a
      module-info.class of another module in META-INF/versions/<n>/, a
      META-INF/services file of another package than the platform's, a
      licence or notice file named after a library (LICENSE-<name>.txt):
      one component for each name these give, without a package URL.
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
  from its path); a manifest or a pom.xml that cannot be read; a nested jar
  that is not a ZIP, cannot be read or lies past the nesting or size limits
  (listed all the same, with the size its directory gives and no hashes); a
  name that a jar holds twice (the first is read); a launcher built without
  its source URL or commit.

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
import xml.etree.ElementTree
import zipfile
import zlib

CHUNK = 1 << 20
# A jar in a jar in a jar ... is read this deep, the archive itself being 0.
NESTING_LIMIT = 4
# Nested jars are read into memory: this many bytes of them in all.
READ_LIMIT = 512 << 20
# A pom.properties is a few lines and a pom.xml a few pages; anything
# larger is not one.
POM_LIMIT = 64 << 10
POM_XML_LIMIT = 1 << 20
# A manifest's main section (the first bytes of the file) and a
# module-info.class are small; a signed jar's per-entry digests after the
# main section are never read.
MANIFEST_LIMIT = 64 << 10
MODULE_INFO_LIMIT = 64 << 10
# The bills' own UUID namespace (a fixed random UUID): serial numbers are
# uuid5(SERIAL_NAMESPACE, the package's SHA-256 in lower-case hex).
SERIAL_NAMESPACE = uuid.UUID("086e321e-7b28-4c52-9e5f-ef4e097d2509")
RELEASE_KEYS = ("IMPLEMENTOR", "JAVA_VERSION", "JAVA_RUNTIME_VERSION", "MODULES")
POM_PATH = re.compile(r"META-INF/maven/([^/]+)/([^/]+)/(pom\.properties|pom\.xml)")
KOTLIN_MODULE = re.compile(r"META-INF/([^/]+)\.kotlin_module")
VERSIONED_MODULE = re.compile(r"META-INF/versions/[0-9]+/module-info\.class")
SERVICE = re.compile(r"META-INF/services/([^/]+)")
LICENCE_FILE = re.compile(r"META-INF/(?:(?i:licen[cs]es?)/)?([^/]+)")
LICENCE_NAMED = re.compile(r"(?i)(?:licen[cs]e|notice)[-_.](.+)|(.+?)[-_.](?:licen[cs]e|notice)")
# A service of the Java platform's own is no library's mark.
PLATFORM_PACKAGES = ("java.", "javax.", "jdk.", "sun.", "com.sun.", "org.w3c.", "org.xml.")
# The manifest's attributes that name a jar and give its version, in the
# order they are weighed.
MANIFEST_NAMES = ("Implementation-Title", "Bundle-SymbolicName", "Automatic-Module-Name", "Specification-Title")
MANIFEST_VERSIONS = ("Implementation-Version", "Bundle-Version", "Specification-Version")
# A file name's version: a number, then the qualifiers that may follow it.
FILE_VERSION = re.compile(
    r"[0-9][^-]*(?:-(?:(?i:snapshot|jre|android|final|ga|release|incubating)\b[^-]*"
    r"|(?i:alpha|beta|rc|cr|m|milestone|pre|preview)[^-]*(?:-[0-9][^-]*)?|[0-9][^-]*))*"
)
QUALIFIER_BEFORE = re.compile(r"(?i)-(?:alpha|beta|rc|cr|m|milestone|pre|preview)$")
# How far each kind of evidence is trusted (CycloneDX's confidence, 0 to 1).
MANIFEST_CONFIDENCE = 0.8
FILE_NAME_CONFIDENCE = 0.5
BARE_NAME_CONFIDENCE = 0.2
MODULE_CONFIDENCE = 0.7
KOTLIN_CONFIDENCE = 0.6
LICENCE_CONFIDENCE = 0.4
SERVICE_CONFIDENCE = 0.3
IDENTITY_FIELDS = ("group", "name", "version", "purl")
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


def runtime_component(folder: str, javaw: str, branded: bool, architecture: str) -> dict:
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
    properties.append(prop("tobrilunex:runtime:architecture", architecture))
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


def read_properties(data: bytes, limit: int) -> tuple:
    """({key: value}, what is wrong or None) of a Java properties file's bytes
    (a pom.properties is one)."""
    if len(data) > limit:
        return {}, "it is larger than %d bytes" % limit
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


def read_pom_xml(data: bytes) -> tuple:
    """({groupId, artifactId, version: value}, what is wrong or None) of a
    pom.xml: the project's own values, else its parent's group and version.
    A value that is still a ${property} is not one."""
    try:
        root = xml.etree.ElementTree.fromstring(data)
    except (xml.etree.ElementTree.ParseError, ValueError) as error:
        return {}, "it is not XML that can be read (%s)" % error
    namespace = root.tag[: root.tag.index("}") + 1] if root.tag.startswith("{") else ""
    if root.tag != namespace + "project":
        return {}, "it is not a Maven project"

    def text(element, name):
        """The element's text, None when there is no element."""
        found = element.find(namespace + name) if element is not None else None
        return (found.text or "").strip() if found is not None else None

    parent = root.find(namespace + "parent")
    values = {}
    for key in ("groupId", "artifactId", "version"):
        value = text(root, key)
        if value is None and key != "artifactId":
            value = text(parent, key)  # inherited only where the project does not set it
        if value and "${" not in value:
            values[key] = value
    return values, None


def read_manifest(data: bytes) -> tuple:
    """({attribute: value} of a MANIFEST.MF's main section, what is wrong or
    None). `data` is the manifest's first bytes: the main section comes first
    and ends at the first empty line; the per-entry sections after it (a
    signed jar's digests) are never needed."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        # The main section may end before a character cut at the limit.
        text = data[: error.start].decode("utf-8")
        if "\n\n" not in text.replace("\r\n", "\n").replace("\r", "\n"):
            return {}, "it is not UTF-8 text"
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    values, name, ended = {}, None, False
    for line in lines:
        if line == "":
            ended = True
            break
        if line.startswith(" ") and name is not None:
            # A continuation: lines are wrapped at 72 bytes, the rest after one space.
            values[name] += line[1:]
            continue
        key, colon, value = line.partition(":")
        if colon and key.strip():
            name = key.strip()
            values[name] = value[1:] if value.startswith(" ") else value
    if not ended and len(data) >= MANIFEST_LIMIT:
        return values, "its main section is larger than %d bytes" % MANIFEST_LIMIT
    return {key: value.strip() for key, value in values.items()}, None


def read_module_name(data: bytes) -> tuple:
    """(module name, version or "") of a module-info.class; ValueError when it
    is not one. Only the constant pool and the Module attribute are read."""
    view = memoryview(data)
    at = [0]

    def take(size):
        if at[0] + size > len(view):
            raise ValueError("it ends inside a structure at byte %d" % at[0])
        part = view[at[0] : at[0] + size]
        at[0] += size
        return part

    def u2():
        return int.from_bytes(take(2), "big")

    if bytes(take(4)) != b"\xca\xfe\xba\xbe":
        raise ValueError("it is not a class file")
    take(4)
    texts, modules = {}, {}
    # The size of each constant after its tag (the class file format's
    # constant pool); 1 is a UTF-8 text and 19 a module, which are kept.
    sizes = {3: 4, 4: 4, 5: 8, 6: 8, 7: 2, 8: 2, 9: 4, 10: 4, 11: 4, 12: 4, 15: 3, 16: 2, 17: 4, 18: 4, 20: 2}
    count, index = u2(), 1
    while index < count:
        tag = take(1)[0]
        if tag == 1:
            texts[index] = bytes(take(u2())).decode("utf-8", "replace")
        elif tag == 19:
            modules[index] = u2()
        elif tag in sizes:
            take(sizes[tag])
        else:
            raise ValueError("its constant pool has the unknown tag %d" % tag)
        index += 2 if tag in (5, 6) else 1
    take(6)  # access flags, this class, super class
    take(2 * u2())  # interfaces
    for _ in range(2):  # fields and methods: a module-info has none, skipped all the same
        for _ in range(u2()):
            take(6)
            for _ in range(u2()):
                take(2)
                take(int.from_bytes(take(4), "big"))
    for _ in range(u2()):
        attribute = texts.get(u2())
        body = take(int.from_bytes(take(4), "big"))
        if attribute == "Module" and len(body) >= 6:
            name = texts.get(modules.get(int.from_bytes(body[0:2], "big")))
            version = int.from_bytes(body[4:6], "big")
            if name:
                return name, texts.get(version, "") if version else ""
    raise ValueError("it has no Module attribute")


class Unreadable(Exception):
    pass


def read_entry(archive: zipfile.ZipFile, info: zipfile.ZipInfo, limit: int, cut: bool = False) -> bytes:
    """An entry's bytes, at most `limit` of them: the size in the directory
    may lie, so one byte more is asked for and its arrival refused (or, with
    `cut`, the first `limit` bytes are kept)."""
    try:
        with archive.open(info) as stream:
            data = stream.read(limit if cut else limit + 1)
    except ZIP_ERRORS as error:
        raise Unreadable("it cannot be read (%s)" % error)
    if len(data) > limit:
        raise Unreadable("it holds more than %d bytes" % limit)
    return data


def parse_file_name(file_name: str) -> tuple:
    """(name, version, classifier) of a jar's file name as Maven and Gradle
    write it, name-version[-classifier].jar; version and classifier are ""
    when the name carries none. The version starts at the last "-" followed
    by a digit that does not follow a qualifier word ("1.0-beta-2" is one
    version), and runs over the qualifiers that may follow it; what is left
    is the classifier ("4.1.100.Final-linux-x86_64": linux-x86_64)."""
    stem = file_name[:-4] if file_name.lower().endswith(".jar") else file_name
    starts = [m.start() for m in re.finditer(r"-(?=\d)", stem) if not QUALIFIER_BEFORE.search(stem[: m.start()])]
    if not starts or starts[-1] == 0:
        return stem, "", ""
    name, rest = stem[: starts[-1]], stem[starts[-1] + 1 :]
    version = FILE_VERSION.match(rest).group(0)
    classifier = rest[len(version) + 1 :] if len(rest) > len(version) else ""
    return name, version, classifier


class Identity:
    """What the evidence says of one component: for each field the values
    found, in the order the evidence is weighed; the first is concluded."""

    def __init__(self):
        self.found = {}

    def add(self, field: str, value: str, technique: str, confidence: float, where: str):
        if value:
            self.found.setdefault(field, []).append((value, technique, confidence, where))

    def value(self, field: str) -> str:
        values = self.found.get(field)
        return values[0][0] if values else ""

    def evidence(self) -> list:
        result = []
        for field in IDENTITY_FIELDS:
            values = self.found.get(field)
            if not values:
                continue
            methods = [{"technique": t, "confidence": c, "value": where} for _, t, c, where in values]
            result.append(
                {"field": field, "concludedValue": values[0][0], "confidence": values[0][2], "methods": methods}
            )
        return result


def pom_identity(identity: Identity, folder: str, pom: dict):
    """Adds what a META-INF/maven/<group>/<artifact>/ folder says: its
    pom.properties, then its pom.xml for what the first does not give."""
    for kind in ("properties", "xml"):
        values = pom.get(kind, {}).get("values", {})
        for field, key in (("group", "groupId"), ("name", "artifactId"), ("version", "version")):
            if values.get(key) and not identity.value(field):
                where = "%spom.%s %s=%s" % (folder, kind, key, values[key])
                identity.add(field, values[key], "manifest-analysis", 1.0, where)


def manifest_identity(identity: Identity, manifest: dict):
    for field, keys in (("name", MANIFEST_NAMES), ("version", MANIFEST_VERSIONS)):
        for key in keys:
            value = manifest.get(key, "")
            if field == "name" and key == "Bundle-SymbolicName":
                value = value.split(";")[0].strip()  # its directives, such as singleton:=true
            where = "META-INF/MANIFEST.MF %s: %s" % (key, value)
            identity.add(field, value, "manifest-analysis", MANIFEST_CONFIDENCE, where)


def file_name_identity(identity: Identity, file_name: str):
    name, version, classifier = parse_file_name(file_name)
    # A bare name says little: it may be anything the vendor called the file.
    identity.add("name", name, "filename", FILE_NAME_CONFIDENCE if version else BARE_NAME_CONFIDENCE, file_name)
    identity.add("version", version, "filename", FILE_NAME_CONFIDENCE, file_name)
    return classifier


def conclude(component: dict, identity: Identity, fallback_name: str):
    """Sets name, version, group and purl from the evidence, and the evidence
    itself. A package URL only where the evidence gives a group: a guessed
    coordinate is never stated as fact."""
    group, name, version = identity.value("group"), identity.value("name"), identity.value("version")
    component["name"] = name or fallback_name
    if version:
        component["version"] = version
    if group:
        component["group"] = group
        purl = "pkg:maven/%s/%s" % (purl_part(group), purl_part(component["name"]))
        if version:
            purl += "@" + purl_part(version)
        component["purl"] = purl
        (_, technique, confidence, where) = identity.found["group"][0]
        identity.add("purl", purl, technique, confidence, where)
    component["evidence"] = {"identity": identity.evidence()}


class Contents:
    """The marks that one jar's entries carry, as the scan found them."""

    def __init__(self):
        self.poms = {}  # "META-INF/maven/g/a/" -> {"properties"|"xml": {"values", "problem", "path"}}
        self.manifest = {}
        self.manifest_problem = None
        self.marks = []  # (name, version, technique, confidence, entry name)
        self.module_names = []


class ArchiveReader:
    """Every jar nested in the application archive (to NESTING_LIMIT levels,
    READ_LIMIT bytes in all) and every library shaded into it or into them."""

    def __init__(self):
        self.libraries = []
        self.notes = []
        self.read = 0
        self.jars = 0
        self.jars_with_purl = 0

    def scan(self, archive: zipfile.ZipFile, where: str, depth: int) -> Contents:
        contents = Contents()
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
                self.pom(archive, info, where, contents, name[: -len(match.group(3))], match.group(3))
            elif name.lower().endswith(".jar"):
                self.nested(archive, info, where + name, depth + 1)
            elif name == "META-INF/MANIFEST.MF":
                try:
                    data = read_entry(archive, info, MANIFEST_LIMIT, cut=True)
                    contents.manifest, contents.manifest_problem = read_manifest(data)
                except Unreadable as error:
                    contents.manifest_problem = str(error)
            elif depth == 0:
                self.mark(archive, info, where, contents)
        return contents

    def pom(self, archive, info, where, contents, folder, kind):
        entry = {"path": where + info.filename, "values": {}, "problem": None}
        try:
            data = read_entry(archive, info, POM_LIMIT if kind == "pom.properties" else POM_XML_LIMIT)
            if kind == "pom.properties":
                entry["values"], entry["problem"] = read_properties(data, POM_LIMIT)
            else:
                entry["values"], entry["problem"] = read_pom_xml(data)
        except Unreadable as error:
            entry["problem"] = str(error)
        contents.poms.setdefault(folder, {})[kind[4:]] = entry

    def mark(self, archive, info, where, contents):
        """A mark that a library shaded into the archive leaves behind."""
        name = info.filename
        kotlin = KOTLIN_MODULE.fullmatch(name)
        if kotlin:
            contents.marks.append((kotlin.group(1), "", "filename", KOTLIN_CONFIDENCE, name))
            return
        if name == "module-info.class" or VERSIONED_MODULE.fullmatch(name):
            try:
                module, version = read_module_name(read_entry(archive, info, MODULE_INFO_LIMIT))
            except (Unreadable, ValueError) as error:
                self.notes.append("%s: not read, %s" % (where + name, error))
                return
            if name == "module-info.class":
                contents.module_names.append(module)  # the archive's own module
            else:
                contents.marks.append((module, version, "binary-analysis", MODULE_CONFIDENCE, name))
            return
        service = SERVICE.fullmatch(name)
        if service:
            package = service.group(1).rpartition(".")[0]
            if package and not package.startswith(PLATFORM_PACKAGES):
                contents.marks.append((package, "", "filename", SERVICE_CONFIDENCE, name))
            return
        licence = LICENCE_FILE.fullmatch(name)
        if licence:
            stem = re.sub(r"(?i)\.(txt|md|html?)$", "", licence.group(1))
            named = LICENCE_NAMED.fullmatch(stem)
            if named:
                library = named.group(1) or named.group(2)
                contents.marks.append((library, "", "filename", LICENCE_CONFIDENCE, name))

    def pom_component(self, where: str, folder: str, pom: dict) -> dict:
        """A library shaded into a jar, from its Maven folder."""
        identity = Identity()
        pom_identity(identity, folder, pom)
        path = where + folder + ("pom.properties" if "properties" in pom else "pom.xml")
        component = {"type": "library", "bom-ref": "archive/" + path}
        # The folder's own names are the coordinate when the files do not say it.
        group, artifact = folder.split("/")[2:4]
        identity.add("group", group, "filename", 1.0, folder)
        identity.add("name", artifact, "filename", 1.0, folder)
        conclude(component, identity, artifact)
        component["properties"] = [prop("tobrilunex:archive:path", path)] + self.pom_problems(pom, identity)
        return component

    @staticmethod
    def pom_problems(pom: dict, identity: Identity, versioned: bool = True) -> list:
        """What could not be read of a Maven folder; with `versioned`, also a
        version that it does not give."""
        problems = []
        for kind in ("properties", "xml"):
            entry = pom.get(kind)
            if entry and entry["problem"]:
                problems.append(prop(INCOMPLETE, "%s: %s" % (entry["path"], entry["problem"])))
        if versioned and not problems and not identity.value("version"):
            entry = pom.get("properties") or pom["xml"]
            problems.append(prop(INCOMPLETE, "%s: it has no version" % entry["path"]))
        return problems

    def shaded(self, where: str, contents: Contents):
        """The libraries shaded into the application archive itself: each
        Maven folder, then the other marks, one component for each name they
        give (a library that leaves a licence file and a Kotlin module under
        one name is one component)."""
        for folder in sorted(contents.poms, key=lambda text: text.encode("utf-8")):
            self.libraries.append(self.pom_component(where, folder, contents.poms[folder]))
        own = set(contents.module_names)
        own.update(contents.manifest.get(key, "") for key in ("Automatic-Module-Name", "Implementation-Title"))
        groups = [folder.split("/")[2] for folder in contents.poms]
        by_name = {}
        for name, version, technique, confidence, entry in contents.marks:
            if name in own:
                continue
            if technique == "filename" and entry.startswith("META-INF/services/"):
                # A service named after a library listed from its Maven folder is that library's.
                if any(name == group or name.startswith(group + ".") for group in groups):
                    continue
            by_name.setdefault(name.lower(), []).append((name, version, technique, confidence, entry))
        for marks in by_name.values():
            identity = Identity()
            for name, version, technique, confidence, entry in marks:
                identity.add("name", name, technique, confidence, entry)
                identity.add("version", version, technique, confidence, entry)
            paths = sorted({entry for *_, entry in marks}, key=lambda text: text.encode("utf-8"))
            component = {"type": "library", "bom-ref": "archive/" + where + paths[0]}
            conclude(component, identity, marks[0][0])
            component["properties"] = [prop("tobrilunex:archive:path", where + path) for path in paths]
            self.libraries.append(component)

    def nested(self, archive, info, path, depth):
        """A jar in a jar: a component of its own, with its hashes, its size
        and the evidence of what it is."""
        self.jars += 1
        file_name = path.rpartition("/")[2]
        component = {"type": "library", "bom-ref": "archive/" + path}
        properties = [prop("tobrilunex:archive:path", path)]
        identity = Identity()
        problem = None
        data = None
        budget = READ_LIMIT - self.read
        if depth > NESTING_LIMIT:
            problem = "not read, it is nested deeper than %d jars" % NESTING_LIMIT
        elif info.file_size > budget:
            problem = "not read, nested jars past %d bytes in all" % READ_LIMIT
        else:
            try:
                data = read_entry(archive, info, budget)
            except Unreadable as error:
                problem = "not read, %s" % error
        if data is None:
            # What the directory says, unchecked: the bytes were not read.
            properties.append(prop("tobrilunex:archive:size", str(info.file_size)))
        else:
            self.read += len(data)
            component["hashes"] = [
                {"alg": "SHA-1", "content": hashlib.sha1(data).hexdigest()},
                {"alg": "SHA-256", "content": hashlib.sha256(data).hexdigest()},
            ]
            properties.append(prop("tobrilunex:archive:size", str(len(data))))
            try:
                inner = zipfile.ZipFile(io.BytesIO(data))
            except ZIP_ERRORS as error:
                problem = "not read, it is not a ZIP (%s)" % error
            else:
                with inner:
                    contents = self.scan(inner, path + "!/", depth)
                self.identify(path, file_name, contents, identity, properties)
                vendor = contents.manifest.get("Implementation-Vendor") or contents.manifest.get("Specification-Vendor")
                if vendor:
                    component["supplier"] = {"name": vendor}
        classifier = file_name_identity(identity, file_name)
        if classifier:
            properties.append(prop("tobrilunex:archive:classifier", classifier))
        conclude(component, identity, file_name)
        told = problem or any(entry["name"] == INCOMPLETE for entry in properties)
        if "purl" in component and "version" not in component and not told:
            problem = "no evidence gives its version"
        if problem:
            properties.append(prop(INCOMPLETE, "%s: %s" % (path, problem)))
        component["properties"] = properties
        component["evidence"]["occurrences"] = [{"location": path}]
        if "purl" in component:
            self.jars_with_purl += 1
        self.libraries.append(component)

    def identify(self, path, file_name, contents, identity, properties):
        """The evidence of a nested jar's own contents, in the order it is
        weighed: its Maven folder, then its manifest (the file name comes
        last, from the caller). A jar with several Maven folders is a jar
        with libraries shaded into it: the one named like the file is its
        own, the others are listed as shaded."""
        folders = sorted(contents.poms, key=lambda text: text.encode("utf-8"))
        own = None
        if len(folders) == 1:
            own = folders[0]
        else:
            stem = parse_file_name(file_name)[0]
            named = [folder for folder in folders if folder.split("/")[3] == stem]
            own = named[0] if len(named) == 1 else None
        for folder in folders:
            if folder != own:
                self.libraries.append(self.pom_component(path + "!/", folder, contents.poms[folder]))
        if own:
            pom = contents.poms[own]
            pom_identity(identity, path + "!/" + own, pom)
            group, artifact = own.split("/")[2:4]
            identity.add("group", group, "filename", 1.0, path + "!/" + own)
            identity.add("name", artifact, "filename", 1.0, path + "!/" + own)
            # Its version may yet come from the manifest or the file name.
            properties.extend(self.pom_problems(pom, identity, versioned=False))
        manifest_identity(identity, contents.manifest)
        if contents.manifest_problem:
            properties.append(prop(INCOMPLETE, "%s!/META-INF/MANIFEST.MF: %s" % (path, contents.manifest_problem)))


def archive_component(path: str, name: str, maker: str) -> dict:
    reader = ArchiveReader()
    try:
        with zipfile.ZipFile(path) as archive:
            contents = reader.scan(archive, "", 0)
    except ZIP_ERRORS as error:
        raise Refusal("the application archive %s is not a ZIP that can be read (%s)" % (path, error))
    reader.shaded("", contents)
    component = {
        "type": "application",
        "bom-ref": "archive",
        "name": name,
        "supplier": {"name": maker},
        "hashes": hashes(path),
    }
    # How complete the bill is: a jar without a package URL is listed with
    # what its evidence says, and is what a reader checks by hand.
    component["properties"] = [
        prop("tobrilunex:archive:nested-jars", str(reader.jars)),
        prop("tobrilunex:archive:nested-jars-with-purl", str(reader.jars_with_purl)),
        prop("tobrilunex:archive:nested-jars-without-purl", str(reader.jars - reader.jars_with_purl)),
    ] + [prop(INCOMPLETE, note) for note in reader.notes]
    component["components"] = sorted(reader.libraries, key=lambda part: part["bom-ref"].encode("utf-8"))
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
        "properties": [prop("tobrilunex:package:architecture", options.architecture)],
    }
    launcher = launcher_component(options)
    runtime = runtime_component(options.runtime, options.javaw, options.javaw_branded == "yes", options.architecture)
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
    parser.add_argument("--architecture", default="x64", choices=("x64", "arm64"))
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
