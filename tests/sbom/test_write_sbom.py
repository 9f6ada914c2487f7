"""The bill of materials of a package made from small stand-ins: a launcher
file, a runtime folder with a `release`, a branded javaw.exe and a jar with
shaded libraries, one in a nested jar."""

import contextlib
import hashlib
import importlib.util
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import uuid
import warnings
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import schema_check  # noqa: E402

SCRIPT = os.path.join(HERE, "..", "..", "tools", "sbom", "write_sbom.py")
spec = importlib.util.spec_from_file_location("write_sbom", SCRIPT)
write_sbom = importlib.util.module_from_spec(spec)
spec.loader.exec_module(write_sbom)

SOURCE = "https://git.example.com/launcher.git"
COMMIT = "0123456789abcdef0123456789abcdef01234567"
EPOCH = 1767225600  # 2026-01-01T00:00:00Z
MODULES = ["java.base", "java.datatransfer", "java.xml", "java.prefs", "java.desktop"]
RELEASE = (
    'IMPLEMENTOR="Eclipse Adoptium"\n'
    'JAVA_RUNTIME_VERSION="17.0.15+6"\n'
    'JAVA_VERSION="17.0.15"\n'
    'MODULES="%s"\n' % " ".join(MODULES)
)
SLF4J = ("META-INF/maven/org.slf4j/slf4j-api/pom.properties", "org.slf4j", "slf4j-api", "2.0.9")
GSON = ("META-INF/maven/com.google.code.gson/gson/pom.properties", "com.google.code.gson", "gson", "2.10.1")


def pom(group, artifact, version) -> bytes:
    return ("#Created by Maven\ngroupId=%s\nartifactId=%s\nversion=%s\n" % (group, artifact, version)).encode()


def jar_bytes(entries: dict) -> bytes:
    """A jar of {name: bytes}, in the given order, with fixed times."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries.items():
            archive.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), data)
    return buffer.getvalue()


def app_jar(gson_version="2.10.1", extra=None) -> bytes:
    """The application: its own class, slf4j shaded in, gson in a nested jar."""
    inner = jar_bytes({GSON[0]: pom(GSON[1], GSON[2], gson_version), "com/google/gson/Gson.class": b"\xca\xfe"})
    entries = {
        "com/example/Main.class": b"\xca\xfe\xba\xbe",
        SLF4J[0]: pom(*SLF4J[1:]),
        "lib/gson.jar": inner,
    }
    entries.update(extra or {})
    return jar_bytes(entries)


def sha256(path) -> str:
    with open(path, "rb") as stream:
        return hashlib.sha256(stream.read()).hexdigest()


def by_ref(components) -> dict:
    return {component["bom-ref"]: component for component in components}


def incomplete(component) -> list:
    return [p["value"] for p in component.get("properties", []) if p["name"] == "tobrilunex:sbom:incomplete"]


class Product:
    """The stand-in inputs in a folder of their own; `package` is a ZIP of them."""

    def __init__(self, folder, jar=None, release=RELEASE):
        self.folder = folder
        self.launcher = self.write("build/Ünïcode App.exe", b"MZ launcher")
        self.runtime = os.path.join(folder, "runtime")
        self.write("runtime/bin/javaw.exe", b"MZ javaw as the vendor made it")
        self.write("runtime/lib/modules", b"jimage")
        if release is not None:
            self.write("runtime/release", release if isinstance(release, bytes) else release.encode())
        self.javaw = self.write("branded/javaw.exe", b"MZ javaw branded")
        self.jar = self.write("app/app.jar", jar if jar is not None else app_jar())
        self.package = os.path.join(folder, "Ünïcode App-1.2.3-windows-x64.zip")
        with zipfile.ZipFile(self.package, "w") as archive:
            for name, path in (("app.exe", self.launcher), ("javaw.exe", self.javaw), ("app.jar", self.jar)):
                archive.write(path, name)
        self.output = os.path.join(folder, "out", "Ünïcode App-1.2.3-windows-x64.cdx.json")
        os.makedirs(os.path.dirname(self.output), exist_ok=True)

    def write(self, name, data) -> str:
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(data)
        return path

    def arguments(self, *more) -> list:
        return [
            "--output", self.output, "--epoch", str(EPOCH),
            "--package", self.package, "--product-name", "Ünïcode App", "--product-version", "1.2.3",
            "--maker", "Example Maker Ltd.",
            "--launcher", self.launcher, "--launcher-version", "1.2.3.0",
            "--compiler", "x86_64-w64-mingw32-g++ 12",
            "--source-url", SOURCE, "--commit", COMMIT,
            "--runtime", self.runtime, "--javaw", self.javaw, "--javaw-branded", "yes",
            "--jar", self.jar, "--jar-name", "app.jar",
        ] + list(more)

    def run(self, *more):
        """(the bill as text or None, the refusal's message or None)."""
        message = None
        try:
            with contextlib.redirect_stderr(io.StringIO()):
                write_sbom.main(self.arguments(*more))
        except SystemExit as exit:
            message = str(exit.code)
        if not os.path.exists(self.output):
            return None, message
        with open(self.output, "rb") as stream:
            return stream.read().decode("utf-8"), message

    def bill(self, *more) -> dict:
        text, message = self.run(*more)
        if text is None:
            raise AssertionError("no bill was written: %s" % message)
        return json.loads(text)


class BillTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tobrilunex-sbom-")
        self.addCleanup(shutil.rmtree, self.work)

    def product(self, name="a", **settings) -> Product:
        return Product(os.path.join(self.work, name), **settings)

    def assertValid(self, document):
        problems = schema_check.errors(document)
        self.assertEqual(problems, [], "the bill does not validate against CycloneDX 1.6")


class Contents(BillTest):
    def setUp(self):
        super().setUp()
        self.inputs = self.product()
        self.document = self.inputs.bill()
        self.components = by_ref(self.document["components"])

    def test_validates_against_the_published_schema(self):
        self.assertValid(self.document)

    def test_the_schema_check_rejects_what_the_schema_forbids(self):
        # So that a passing validation means something.
        broken = json.loads(json.dumps(self.document))
        broken["components"][0]["hashes"][0]["content"] = "not hex"
        broken["metadata"]["component"]["colour"] = "blue"
        broken["components"][2]["licenses"] = [{"license": {"id": "No-Such-Licence"}}]
        problems = schema_check.errors(broken)
        self.assertEqual(len(problems), 3, problems)

    def test_the_product_is_the_subject_and_the_package_its_file(self):
        product = self.document["metadata"]["component"]
        package_hash = sha256(self.inputs.package)
        self.assertEqual(
            (product["name"], product["version"], product["supplier"]),
            ("Ünïcode App", "1.2.3", {"name": "Example Maker Ltd."}),
        )
        self.assertEqual(product["hashes"], [{"alg": "SHA-256", "content": package_hash}])
        (reference,) = product["externalReferences"]
        self.assertEqual(reference["type"], "distribution")
        self.assertEqual(reference["url"], "%C3%9Cn%C3%AFcode%20App-1.2.3-windows-x64.zip")
        self.assertEqual(reference["hashes"], product["hashes"])
        serial = uuid.uuid5(write_sbom.SERIAL_NAMESPACE, package_hash)
        self.assertEqual(self.document["serialNumber"], "urn:uuid:%s" % serial)
        self.assertEqual(self.document["metadata"]["timestamp"], "2026-01-01T00:00:00Z")

    def test_every_hash_equals_the_file(self):
        runtime_parts = by_ref(self.components["runtime"]["components"])
        for component, path in (
            (self.components["launcher"], self.inputs.launcher),
            (runtime_parts["runtime/bin/javaw.exe"], self.inputs.javaw),
            (runtime_parts["runtime/lib/modules"], os.path.join(self.inputs.runtime, "lib", "modules")),
            (self.components["archive"], self.inputs.jar),
        ):
            with self.subTest(component["bom-ref"]):
                self.assertEqual(component["hashes"], [{"alg": "SHA-256", "content": sha256(path)}])

    def test_the_launcher_names_its_source_and_toolchain(self):
        launcher = self.components["launcher"]
        self.assertEqual((launcher["name"], launcher["version"]), ("Ünïcode App.exe", "1.2.3.0"))
        self.assertEqual(launcher["externalReferences"], [{"type": "vcs", "url": SOURCE}])
        self.assertEqual(launcher["pedigree"]["commits"], [{"uid": COMMIT, "url": SOURCE}])
        compiler = {"name": "tobrilunex:build:compiler", "value": "x86_64-w64-mingw32-g++ 12"}
        self.assertIn(compiler, launcher["properties"])
        self.assertEqual(incomplete(launcher), [])

    def test_the_runtime_comes_from_its_release_file(self):
        runtime = self.components["runtime"]
        self.assertEqual(runtime["purl"], "pkg:generic/Eclipse%20Adoptium/java-runtime@17.0.15%2B6")
        self.assertEqual((runtime["version"], runtime["supplier"]), ("17.0.15+6", {"name": "Eclipse Adoptium"}))
        modules = [part["name"] for part in runtime["components"] if part["type"] == "library"]
        self.assertEqual(modules, MODULES)
        javaw = by_ref(runtime["components"])["runtime/bin/javaw.exe"]
        self.assertEqual(javaw["properties"], [{"name": "tobrilunex:javaw:branded", "value": "yes"}])
        self.assertEqual(incomplete(runtime), [])

    def test_the_shaded_libraries_give_their_package_urls(self):
        libraries = {part["purl"]: part for part in self.components["archive"]["components"]}
        self.assertEqual(
            sorted(libraries), ["pkg:maven/com.google.code.gson/gson@2.10.1", "pkg:maven/org.slf4j/slf4j-api@2.0.9"]
        )
        paths = {purl: [p["value"] for p in part["properties"] if p["name"] == "tobrilunex:archive:path"]
                 for purl, part in libraries.items()}
        self.assertEqual(paths["pkg:maven/com.google.code.gson/gson@2.10.1"], ["lib/gson.jar"])
        self.assertEqual(paths["pkg:maven/org.slf4j/slf4j-api@2.0.9"], [SLF4J[0]])

    def test_dependencies_link_product_runtime_and_archive(self):
        dependencies = {entry["ref"]: entry["dependsOn"] for entry in self.document["dependencies"]}
        archive = self.components["archive"]["components"]
        self.assertEqual(
            dependencies,
            {
                "product": ["launcher", "runtime", "archive"],
                "runtime": ["runtime/module/" + module for module in MODULES],
                "archive": [part["bom-ref"] for part in archive],
            },
        )


class Reproducible(BillTest):
    def test_the_same_inputs_give_the_same_bytes_wherever_they_lie(self):
        first = self.product("one")
        second = self.product("elsewhere/two")
        text, _ = first.run()
        # The second through the command line itself.
        subprocess.run([sys.executable, SCRIPT] + second.arguments(), check=True)
        with open(second.output, "rb") as stream:
            self.assertEqual(stream.read(), text.encode("utf-8"))
        self.assertTrue(text.endswith("}\n"))
        self.assertIn("Ünïcode App", text)  # UTF-8, not \\u escapes

    def test_a_changed_jar_changes_only_what_depends_on_it(self):
        before = self.product("before").bill()
        after = self.product("after", jar=app_jar(gson_version="2.11.0")).bill()
        old, new = by_ref(before["components"]), by_ref(after["components"])
        self.assertEqual(new["launcher"], old["launcher"])
        self.assertEqual(new["runtime"], old["runtime"])
        self.assertNotEqual(new["archive"]["hashes"], old["archive"]["hashes"])
        old_libraries = by_ref(old["archive"]["components"])
        new_libraries = by_ref(new["archive"]["components"])
        self.assertEqual(new_libraries["archive/" + SLF4J[0]], old_libraries["archive/" + SLF4J[0]])
        gson = "archive/lib/gson.jar"
        self.assertEqual(
            (old_libraries[gson]["purl"], new_libraries[gson]["purl"]),
            ("pkg:maven/com.google.code.gson/gson@2.10.1", "pkg:maven/com.google.code.gson/gson@2.11.0"),
        )
        # The package holds the jar, so it changed too: its hash and the serial number follow.
        self.assertNotEqual(after["serialNumber"], before["serialNumber"])
        self.assertNotEqual(after["metadata"]["component"]["hashes"], before["metadata"]["component"]["hashes"])
        for document in (before, after):
            del document["serialNumber"], document["metadata"]["component"]["hashes"]
            del document["metadata"]["component"]["externalReferences"][0]["hashes"]
            del document["components"][2]["hashes"], document["components"][2]["components"]
        self.assertEqual(after, before)


def nested(depth: int) -> bytes:
    """A jar `depth` jars deep holding a pom.properties."""
    data = jar_bytes({"META-INF/maven/deep/lib/pom.properties": pom("deep", "lib", "1")})
    for _ in range(depth):
        data = jar_bytes({"inner.jar": data})
    return data


def damaged_crc() -> bytes:
    """A jar stored uncompressed whose pom.properties' bytes were changed after packing."""
    stored = io.BytesIO()
    with zipfile.ZipFile(stored, "w", compression=zipfile.ZIP_STORED) as archive:
        archive.writestr(zipfile.ZipInfo(GSON[0], (1980, 1, 1, 0, 0, 0)), pom(*GSON[1:]))
    data = bytearray(stored.getvalue())
    data[data.index(b"version=")] ^= 0x20
    return bytes(data)


def twice() -> bytes:
    """A jar with one name twice (zipfile warns, and writes it)."""
    buffer = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.writestr(SLF4J[0], pom(*SLF4J[1:]))
            archive.writestr(SLF4J[0], pom(SLF4J[1], SLF4J[2], "9.9.9"))
    return buffer.getvalue()


class DamagedInputs(BillTest):
    # (case, what the product folder gets, the refusal's words or None, the incomplete notes' words by bom-ref)
    CASES = [
        ("runtime without release", dict(release=None), "has no release file", {}),
        ("release not text", dict(release=b'IMPLEMENTOR="\xff\xfe"\n'), "is not UTF-8 text", {}),
        ("release without modules and runtime version", dict(release='IMPLEMENTOR="X"\nJAVA_VERSION="17"\n'), None,
         {"runtime": ["the release file has no JAVA_RUNTIME_VERSION, MODULES"]}),
        ("jar not a ZIP", dict(jar=b"PK\x03\x04 but no more"), "is not a ZIP that can be read", {}),
        ("pom.properties without version",
         dict(jar=jar_bytes({SLF4J[0]: b"groupId=org.slf4j\nartifactId=slf4j-api\n"})),
         None, {"archive/" + SLF4J[0]: [SLF4J[0] + ": it has no version"]}),
        ("pom.properties not text", dict(jar=jar_bytes({SLF4J[0]: b"\xff\xfe\x00v\x00"})),
         None, {"archive/" + SLF4J[0]: [SLF4J[0] + ": it is not UTF-8 text"]}),
        ("pom.properties too large", dict(jar=jar_bytes({SLF4J[0]: pom(*SLF4J[1:]) + b"#" * (64 << 10)})),
         None, {"archive/" + SLF4J[0]: [SLF4J[0] + ": it holds more than 65536 bytes"]}),
        ("nested jar not a ZIP", dict(jar=jar_bytes({"lib/x.jar": b"not a zip"})),
         None, {"archive/lib/x.jar": ["lib/x.jar: not read, it is not a ZIP"]}),
        ("nested jar with a damaged entry", dict(jar=jar_bytes({"lib/x.jar": damaged_crc()})),
         None, {"archive/lib/x.jar": ["lib/x.jar!/%s: it cannot be read (Bad CRC-32" % GSON[0]]}),
        ("nested manifest not text", dict(jar=jar_bytes({"lib/x.jar": jar_bytes({"META-INF/MANIFEST.MF": b"\xff"})})),
         None, {"archive/lib/x.jar": ["lib/x.jar!/META-INF/MANIFEST.MF: it is not UTF-8 text"]}),
        ("jar nested too deep", dict(jar=nested(5)),
         None, {"archive/" + "inner.jar!/" * 4 + "inner.jar":
                ["inner.jar!/inner.jar!/inner.jar!/inner.jar!/inner.jar: not read, it is nested deeper"]}),
        ("module-info.class damaged", dict(jar=jar_bytes({"META-INF/versions/9/module-info.class": b"\xca\xfe"})),
         None, {"archive": ["META-INF/versions/9/module-info.class: not read, it ends inside a structure"]}),
        ("the same name twice", dict(jar=twice()),
         None, {"archive": [SLF4J[0] + ": the name is in the jar twice, only the first is read"]}),
    ]

    def test_each_damage_is_refused_or_written_down(self):
        for case, settings, refusal, notes in self.CASES:
            with self.subTest(case):
                inputs = self.product(case, **settings)
                inputs.write("out/" + os.path.basename(inputs.output), b"an older bill")
                text, message = inputs.run()
                if refusal:
                    self.assertIsNone(text, "a bill was written (or an older one kept)")
                    self.assertIn(refusal, message or "")
                    self.assertTrue(message.startswith("write_sbom.py: "), message)
                    continue
                self.assertIsNotNone(text, message)
                document = json.loads(text)
                self.assertValid(document)
                components = by_ref(document["components"])
                for part in ("runtime", "archive"):
                    components.update(by_ref(components[part]["components"]))
                self.assertEqual(components["archive"]["hashes"][0]["content"], sha256(inputs.jar))
                found = {ref: incomplete(c) for ref, c in components.items() if incomplete(c)}
                self.assertEqual(sorted(found), sorted(notes), found)
                for ref, words in notes.items():
                    self.assertEqual(len(found[ref]), len(words), found[ref])
                    for expected, note in zip(words, found[ref]):
                        self.assertTrue(note.startswith(expected), "%s: %r" % (ref, note))

    def test_a_library_without_version_keeps_what_its_path_says(self):
        inputs = self.product(jar=jar_bytes({SLF4J[0]: b"\xff not text"}))
        (library,) = by_ref(inputs.bill()["components"])["archive"]["components"]
        identity = (library["group"], library["name"], library["purl"])
        self.assertEqual(identity, ("org.slf4j", "slf4j-api", "pkg:maven/org.slf4j/slf4j-api"))
        self.assertNotIn("version", library)

    def test_nested_jars_past_the_read_limit_are_not_read(self):
        inputs = self.product()
        limit = write_sbom.READ_LIMIT
        write_sbom.READ_LIMIT = 100
        self.addCleanup(setattr, write_sbom, "READ_LIMIT", limit)
        archive = by_ref(inputs.bill()["components"])["archive"]
        slf4j, gson = archive["components"]
        self.assertEqual(incomplete(gson), ["lib/gson.jar: not read, nested jars past 100 bytes in all"])
        # Listed all the same, by its name and the size the directory gives, with no hash of unread bytes.
        self.assertEqual((gson["name"], "hashes" in gson, "purl" in gson), ("gson", False, False))
        with zipfile.ZipFile(inputs.jar) as jar:
            size = str(jar.getinfo("lib/gson.jar").file_size)
        self.assertIn({"name": "tobrilunex:archive:size", "value": size}, gson["properties"])
        self.assertEqual(slf4j["purl"], "pkg:maven/org.slf4j/slf4j-api@2.0.9")

    def test_a_missing_input_is_refused(self):
        inputs = self.product()
        os.remove(inputs.javaw)
        text, message = inputs.run()
        self.assertIsNone(text)
        self.assertIn("--javaw %s is not a file" % inputs.javaw, message)

    def test_an_unknown_source_is_written_down(self):
        inputs = self.product()
        arguments = inputs.arguments()
        for option in ("--source-url", "--commit"):
            del arguments[arguments.index(option):arguments.index(option) + 2]
        with contextlib.redirect_stderr(io.StringIO()):
            write_sbom.main(arguments)
        with open(inputs.output, encoding="utf-8") as stream:
            launcher = by_ref(json.load(stream)["components"])["launcher"]
        self.assertEqual(incomplete(launcher), ["the build did not know its source URL and commit"])
        self.assertNotIn("pedigree", launcher)


def module_info(name: str, version: str) -> bytes:
    """A module-info.class declaring `name` at `version`, requiring nothing."""
    def utf8(text):
        data = text.encode()
        return b"\x01" + len(data).to_bytes(2, "big") + data
    pool = utf8("module-info") + b"\x07\x00\x01" + utf8(name) + b"\x13\x00\x03" + utf8("Module") + utf8(version)
    body = b"\x00\x04\x00\x00\x00\x06" + bytes(10)  # name, flags, version; no requires, exports, opens, uses, provides
    return (b"\xca\xfe\xba\xbe\x00\x00\x00\x35\x00\x07" + pool + b"\x80\x00\x00\x02\x00\x00" + bytes(6)
            + b"\x00\x01\x00\x05" + len(body).to_bytes(4, "big") + body)


def manifest(*lines, entries="") -> bytes:
    """A MANIFEST.MF's bytes as jar tools write them (CRLF lines)."""
    return ("Manifest-Version: 1.0\r\n" + "".join(line + "\r\n" for line in lines) + "\r\n" + entries).encode()


CLASS = {"a/A.class": b"\xca\xfe\xba\xbe classes only"}
OKHTTP = ("META-INF/maven/com.squareup.okhttp3/okhttp/pom.properties", "com.squareup.okhttp3", "okhttp", "4.12.0")
OKIO = ("META-INF/maven/com.squareup.okio/okio/pom.properties", "com.squareup.okio", "okio", "3.6.0")
XML_POM = b"""<?xml version="1.0"?>
<project xmlns="http://maven.apache.org/POM/4.0.0">
  <parent><groupId>org.example</groupId><artifactId>parent</artifactId><version>7</version></parent>
  <artifactId>xmlonly</artifactId><version>${revision}</version>
</project>"""
# One jar of each kind the evidence can find, by its path in the application
# archive: (its entries, then what the bill must conclude: name, version,
# group or None, and the technique of each of name / version ("" for none)).
NESTED = {
    "lib/gson.jar": (
        {GSON[0]: pom(*GSON[1:]), "META-INF/MANIFEST.MF": manifest("Implementation-Version: 9.9")},
        ("gson", "2.10.1", "com.google.code.gson", "manifest-analysis", "manifest-analysis")),
    # A manifest as jar tools write it: a value wrapped onto a second line,
    # and a per-entry section after the main one, which is not the jar's.
    "lib/impl.jar": (
        {"META-INF/MANIFEST.MF": manifest("Implementation-Title: Example Implementation Librar",
                                          " y", "Implementation-Version: 1.4.2", "Implementation-Vendor: Example Org",
                                          entries="Name: a/\r\nImplementation-Version: 0.0.1\r\n\r\n"), **CLASS},
        ("Example Implementation Library", "1.4.2", None, "manifest-analysis", "manifest-analysis")),
    "lib/bundle.jar": (
        {"META-INF/MANIFEST.MF": manifest("Bundle-SymbolicName: org.example.bundle;singleton:=true",
                                          "Bundle-Version: 3.1.0.v20240101"), **CLASS},
        ("org.example.bundle", "3.1.0.v20240101", None, "manifest-analysis", "manifest-analysis")),
    "lib/picocli-4.7.5.jar": (
        {"META-INF/MANIFEST.MF": manifest("Automatic-Module-Name: info.picocli"), **CLASS},
        ("info.picocli", "4.7.5", None, "manifest-analysis", "filename")),
    "lib/rhino-1.7.14.jar": (CLASS, ("rhino", "1.7.14", None, "filename", "filename")),
    "lib/extras.jar": (CLASS, ("extras", None, None, "filename", "")),
    # A jar with a library shaded into it: the Maven folder named like the
    # file is the jar's own; the other is listed as shaded.
    "lib/okhttp-4.12.0.jar": (
        {OKHTTP[0]: pom(*OKHTTP[1:]), OKIO[0]: pom(*OKIO[1:]), **CLASS},
        ("okhttp", "4.12.0", "com.squareup.okhttp3", "manifest-analysis", "manifest-analysis")),
    # Only a pom.xml: the group from its parent; its version is a property,
    # not a value, so the file name's is taken.
    "lib/xmlonly-1.2.jar": (
        {"META-INF/maven/org.example/xmlonly/pom.xml": XML_POM, **CLASS},
        ("xmlonly", "1.2", "org.example", "manifest-analysis", "filename")),
}
# Marks libraries shaded into the application archive itself leave: (name,
# version or None, the techniques that found it). The archive's own module
# and the platform's services are no library's.
SHADED_MARKS = {
    "META-INF/kotlin-stdlib.kotlin_module": b"\x00\x00\x00\x03",
    "META-INF/LICENSE-kotlin-stdlib.txt": b"Apache License 2.0",
    "META-INF/versions/9/module-info.class": module_info("org.example.shaded", "2.0"),
    "module-info.class": module_info("com.example.app", "1"),
    "META-INF/services/org.example.spi.Plugin": b"org.example.spi.impl.Default\n",
    "META-INF/services/java.sql.Driver": b"org.example.Driver\n",
    "META-INF/services/org.slf4j.spi.SLF4JServiceProvider": b"org.slf4j.simple.Provider\n",
    "META-INF/LICENSE.txt": b"the application's own",
    "kotlin/Unit.class": b"\xca\xfe\xba\xbe",
}
SHADED = {
    # Two marks of one name are one library.
    "archive/META-INF/LICENSE-kotlin-stdlib.txt": ("kotlin-stdlib", None, ["filename", "filename"]),
    "archive/META-INF/versions/9/module-info.class": ("org.example.shaded", "2.0", ["binary-analysis"]),
    "archive/META-INF/services/org.example.spi.Plugin": ("org.example.spi", None, ["filename"]),
}


def identification_jar() -> tuple:
    """The application archive nesting one jar of each kind and shading
    libraries of its own; and {path: the nested jar's bytes}."""
    nested = {path: jar_bytes(entries) for path, (entries, _) in NESTED.items()}
    entries = {"com/example/Main.class": b"\xca\xfe\xba\xbe", SLF4J[0]: pom(*SLF4J[1:]), **SHADED_MARKS, **nested}
    return jar_bytes(entries), nested


def techniques(component, field) -> list:
    for identity in component["evidence"]["identity"]:
        if identity["field"] == field:
            return [method["technique"] for method in identity["methods"]]
    return []


class Identification(BillTest):
    def setUp(self):
        super().setUp()
        jar, self.nested = identification_jar()
        self.document = self.product(jar=jar).bill()
        self.archive = by_ref(self.document["components"])["archive"]
        self.libraries = by_ref(self.archive["components"])

    def test_the_bill_validates(self):
        self.assertValid(self.document)

    def test_every_nested_jar_is_listed_with_its_hashes_path_and_size(self):
        for path, data in self.nested.items():
            with self.subTest(path):
                jar = self.libraries["archive/" + path]
                self.assertEqual(jar["hashes"], [{"alg": "SHA-1", "content": hashlib.sha1(data).hexdigest()},
                                                 {"alg": "SHA-256", "content": hashlib.sha256(data).hexdigest()}])
                self.assertIn({"name": "tobrilunex:archive:path", "value": path}, jar["properties"])
                self.assertIn({"name": "tobrilunex:archive:size", "value": str(len(data))}, jar["properties"])
                self.assertEqual(jar["evidence"]["occurrences"], [{"location": path}])

    def test_each_jar_is_identified_by_the_evidence_it_carries(self):
        for path, (_, (name, version, group, name_by, version_by)) in NESTED.items():
            with self.subTest(path):
                jar = self.libraries["archive/" + path]
                self.assertEqual((jar["name"], jar.get("version"), jar.get("group")), (name, version, group))
                self.assertEqual(techniques(jar, "name")[0], name_by)
                self.assertEqual((techniques(jar, "version") or [""])[0], version_by)
                for identity in jar["evidence"]["identity"]:
                    self.assertEqual(identity["concludedValue"], jar[identity["field"]], identity["field"])
                # A package URL only where a Maven folder gave the group.
                if group:
                    self.assertEqual(jar["purl"], "pkg:maven/%s/%s@%s" % (group, name, version))
                    self.assertEqual(techniques(jar, "group")[0], "manifest-analysis")
                else:
                    self.assertNotIn("purl", jar)
                    self.assertEqual(techniques(jar, "group"), [])
                self.assertEqual(incomplete(jar), [])

    def test_evidence_that_was_outweighed_is_still_recorded(self):
        gson = self.libraries["archive/lib/gson.jar"]
        (version,) = [identity for identity in gson["evidence"]["identity"] if identity["field"] == "version"]
        self.assertEqual([method["value"] for method in version["methods"]],
                         ["lib/gson.jar!/%s version=2.10.1" % GSON[0],
                          "META-INF/MANIFEST.MF Implementation-Version: 9.9"])
        self.assertEqual([method["confidence"] for method in version["methods"]], [1.0, 0.8])
        impl = self.libraries["archive/lib/impl.jar"]
        self.assertEqual(impl["supplier"], {"name": "Example Org"})

    def test_libraries_shaded_into_a_jar_are_listed_by_their_marks(self):
        okio = self.libraries["archive/lib/okhttp-4.12.0.jar!/" + OKIO[0]]
        self.assertEqual(okio["purl"], "pkg:maven/com.squareup.okio/okio@3.6.0")
        self.assertEqual(self.libraries["archive/" + SLF4J[0]]["purl"], "pkg:maven/org.slf4j/slf4j-api@2.0.9")
        for ref, (name, version, found_by) in SHADED.items():
            with self.subTest(ref):
                library = self.libraries[ref]
                self.assertEqual((library["name"], library.get("version"), "purl" in library), (name, version, False))
                self.assertEqual(techniques(library, "name"), found_by)
        # Nothing else: the archive's own module and licence, the platform's
        # service and slf4j's own service are no further library.
        shaded = sorted(ref for ref, library in self.libraries.items() if "hashes" not in library)
        expected = sorted(list(SHADED) + ["archive/" + SLF4J[0], "archive/lib/okhttp-4.12.0.jar!/" + OKIO[0]])
        self.assertEqual(shaded, expected)

    def test_the_counts_say_how_complete_the_bill_is(self):
        counts = {p["name"]: p["value"] for p in self.archive["properties"]
                  if p["name"].startswith("tobrilunex:archive")}
        with_purl = sum(1 for _, (_, (_, _, group, _, _)) in NESTED.items() if group)
        self.assertEqual(counts, {"tobrilunex:archive:nested-jars": str(len(NESTED)),
                                  "tobrilunex:archive:nested-jars-with-purl": str(with_purl),
                                  "tobrilunex:archive:nested-jars-without-purl": str(len(NESTED) - with_purl)})
        self.assertEqual(incomplete(self.archive), [])


class FileNames(unittest.TestCase):
    # (file name, name, version, classifier): as Maven Central and Gradle name jars.
    CASES = [
        ("slf4j-api-2.0.9.jar", "slf4j-api", "2.0.9", ""),
        ("kotlin-stdlib-jdk8-1.9.0.jar", "kotlin-stdlib-jdk8", "1.9.0", ""),
        ("log4j-1.2-api-2.20.0.jar", "log4j-1.2-api", "2.20.0", ""),
        ("scala-library-2.13.12.jar", "scala-library", "2.13.12", ""),
        ("guava-32.1.3-jre.jar", "guava", "32.1.3-jre", ""),
        ("app-1.0-SNAPSHOT.jar", "app", "1.0-SNAPSHOT", ""),
        ("maven-core-3.0-beta-3.jar", "maven-core", "3.0-beta-3", ""),
        ("netty-transport-native-epoll-4.1.100.Final-linux-x86_64.jar", "netty-transport-native-epoll",
         "4.1.100.Final", "linux-x86_64"),
        ("jna-5.13.0-jpms.jar", "jna", "5.13.0", "jpms"),
        ("extras.jar", "extras", "", ""),
        ("2048.jar", "2048", "", ""),
    ]

    def test_name_version_and_classifier(self):
        for file_name, *expected in self.CASES:
            with self.subTest(file_name):
                self.assertEqual(list(write_sbom.parse_file_name(file_name)), expected)


class Extra(BillTest):
    FRAGMENT = {
        "product": {"licenses": [{"license": {"name": "Example Maker EULA"}}]},
        "archive": {"licenses": [{"expression": "Apache-2.0 AND MIT"}], "copyright": "2026 Example Maker Ltd."},
        "components": [{"type": "data", "bom-ref": "vendor/fonts", "name": "Example fonts", "version": "3"}],
    }

    def fragment(self, content) -> str:
        path = os.path.join(self.work, "extra.json")
        with open(path, "w", encoding="utf-8") as stream:
            json.dump(content, stream)
        return path

    def test_a_fragment_adds_licences_and_components(self):
        document = self.product().bill("--extra", self.fragment(self.FRAGMENT))
        self.assertValid(document)
        components = by_ref(document["components"])
        self.assertEqual(document["metadata"]["component"]["licenses"], self.FRAGMENT["product"]["licenses"])
        self.assertEqual(components["archive"]["copyright"], "2026 Example Maker Ltd.")
        self.assertEqual(components["vendor/fonts"]["name"], "Example fonts")
        self.assertEqual(document["dependencies"][0]["dependsOn"], ["launcher", "runtime", "archive", "vendor/fonts"])

    def test_a_fragment_cannot_change_what_the_build_knows(self):
        for case, content, words in (
            ("unknown key", {"metadata": {}}, "unknown keys: metadata"),
            ("a generated field", {"archive": {"hashes": []}}, '"archive" in the extra fragment'),
            ("a taken reference", {"components": [{"type": "data", "bom-ref": "runtime", "name": "x"}]},
             'two components have the reference "runtime"'),
            ("a replaced field", {"product": {"externalReferences": []}},
             "would replace the product's externalReferences"),
            ("fields the bill lacks", {"product": {"description": "x"}, "archive": {"licenses": []}}, None),
        ):
            with self.subTest(case):
                inputs = self.product(case)
                text, message = inputs.run("--extra", self.fragment(content))
                if words is None:
                    self.assertIsNotNone(text, message)
                    continue
                self.assertIsNone(text)
                self.assertIn(words, message)


if __name__ == "__main__":
    unittest.main()
