#!/usr/bin/python3
"""Links the product's Java runtime on Linux from the vendor's Windows JDK.

jlink writes an image for the platform of the java.base it is given, so the
build machine's own jlink, fed the Windows JDK's jmods/, writes a Windows
runtime. That works only when jlink's feature.interim version equals the
target java.base's, and it has traps that succeed silently with the wrong
result; this tool refuses each of them before jlink runs and checks the image
after it.

  link_runtime.py check --jdk JDK [--jlink JLINK] [--modules LIST]
                        [--add-modules LIST] [--summary FILE]
  link_runtime.py link  --jdk JDK --output DIR [--jar JAR] [--jlink JLINK]
                        [--modules LIST] [--add-modules LIST]
                        [--stamp FILE] [--summary FILE] [--work DIR]

--jdk      the vendor's Windows JDK: a folder, or its .zip with one top folder
           inside (TOBRILUNEX_RUNTIME_JDK). It is only read: a zip's jmods are
           extracted into the work folder, never beside the zip.
--jlink    the build machine's jlink (TOBRILUNEX_RUNTIME_JLINK). Without it
           the first of $JAVA_HOME/bin/jlink, /usr/lib/jvm/*/bin/jlink (in
           sorted order) and jlink on PATH whose version matches the target.
--modules  the modules to link, comma-separated (TOBRILUNEX_RUNTIME_MODULES).
           Without it, the ones jdeps finds in --jar (TOBRILUNEX_PACKAGE_JAR),
           with the jdeps beside the chosen jlink.
--add-modules  added to those (TOBRILUNEX_RUNTIME_ADD_MODULES): modules only
           looked up at run time, such as jdk.crypto.ec or jdk.localedata,
           which jdeps never sees.
--output   the runtime folder; replaced only by a complete, checked image.
--stamp    records a digest of every input; when it matches and --output
           exists, nothing is linked again.
--summary  key=value lines for the next steps: platform, machine (x64 or
           arm64), javaVersion, modules (comma-separated), jlink,
           jlinkVersion.
--work     where the image is linked and a zip's jmods are extracted
           (default: beside --output, or beside --summary for check).

`check` does everything that can be refused without linking (it reads only
the JDK's java.base.jmod and runs `jlink --version`); `link` checks, links,
checks the image and moves it into place. Exit status 0 on success, 1 with
the reason on stderr when something is refused or fails, 2 for a wrong
command line.
"""

import argparse
import hashlib
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile
from pathlib import Path

# The platforms a Windows runtime is linked for, and the machine their
# programs are built for (IMAGE_FILE_MACHINE_*).
MACHINES = {"windows-amd64": (0x8664, "x64"), "windows-aarch64": (0xAA64, "arm64")}
GUI_SUBSYSTEM = 2

# jlink's options besides the module path, the modules and the output.
# --strip-java-debug-attributes is what --strip-debug does to the classes;
# --strip-debug itself also runs the build machine's objcopy over the
# image's native files, which rewrites the vendor's javaw.exe and DLLs (a
# new time stamp and checksum on every link: not reproducible, and the
# vendor's signatures broken) and strips nothing from a Windows program,
# whose debug information lives in separate .pdb files. Never
# --strip-native-commands (it removes javaw.exe too) and never a CDS
# archive (it cannot be generated for another platform). --compress=2 is
# zip compression in every jlink from 17 on (21 and later also call it
# zip-6 and warn that the old name is deprecated).
JLINK_OPTIONS = ["--strip-java-debug-attributes", "--no-header-files", "--no-man-pages", "--compress=2"]

JDK_SETTING = "TOBRILUNEX_RUNTIME_JDK"
JLINK_SETTING = "TOBRILUNEX_RUNTIME_JLINK"
MODULES_SETTING = "TOBRILUNEX_RUNTIME_MODULES"
ADD_MODULES_SETTING = "TOBRILUNEX_RUNTIME_ADD_MODULES"
JAR_SETTING = "TOBRILUNEX_PACKAGE_JAR"

MODULE_NAME = re.compile(r"[A-Za-z_$][A-Za-z0-9_$]*(\.[A-Za-z_$][A-Za-z0-9_$]*)*")
JMOD_MAGIC = b"JM\x01\x00"


class Refused(Exception):
    """A setting's value that cannot give a runtime, with the way out."""


def log(text):
    print(f"link_runtime: {text}", flush=True)


# --- Reading a jmod without a JVM --------------------------------------------


def module_info(class_bytes):
    """Reads a module-info.class: (name, version, target platform).

    The Module attribute holds the name (through a CONSTANT_Module) and the
    version (a CONSTANT_Utf8, index 0 when there is none); the ModuleTarget
    attribute, which jmod and jlink write, the target platform such as
    "windows-amd64". Raises ValueError on anything that is not a class file.
    """
    view = memoryview(class_bytes)
    offset = 0

    def take(size):
        nonlocal offset
        if offset + size > len(view):
            raise ValueError(f"module-info.class ends at byte {len(view)}, inside a structure at {offset}")
        part = view[offset:offset + size]
        offset += size
        return part

    def u2():
        return struct.unpack(">H", take(2))[0]

    def u4():
        return struct.unpack(">I", take(4))[0]

    if bytes(take(4)) != b"\xca\xfe\xba\xbe":
        raise ValueError("module-info.class is not a class file")
    take(4)
    count = u2()
    utf8, modules = {}, {}
    # Sizes of the constant pool entries after the tag byte (JVMS 4.4).
    sizes = {3: 4, 4: 4, 5: 8, 6: 8, 7: 2, 8: 2, 9: 4, 10: 4, 11: 4, 12: 4, 15: 3, 16: 2, 17: 4, 18: 4, 20: 2}
    index = 1
    while index < count:
        tag = take(1)[0]
        if tag == 1:
            utf8[index] = bytes(take(u2())).decode("utf-8", "replace")
        elif tag == 19:
            modules[index] = u2()
        elif tag in sizes:
            take(sizes[tag])
        else:
            raise ValueError(f"module-info.class has an unknown constant pool tag {tag} at entry {index}")
        index += 2 if tag in (5, 6) else 1
    take(6)
    take(2 * u2())
    for _ in range(2):  # fields, methods: none in a module-info, skipped all the same
        for _ in range(u2()):
            take(6)
            for _ in range(u2()):
                take(2)
                take(u4())
    name = version = platform = None
    for _ in range(u2()):
        attribute = utf8.get(u2())
        body = take(u4())
        if attribute == "Module" and len(body) >= 6:
            name_index, _, version_index = struct.unpack(">HHH", body[:6])
            name = utf8.get(modules.get(name_index))
            version = utf8.get(version_index) if version_index else None
        elif attribute == "ModuleTarget" and len(body) >= 2:
            platform = utf8.get(struct.unpack(">H", body[:2])[0])
    if name is None:
        raise ValueError("module-info.class has no Module attribute")
    return name, version, platform


def jmod_module_info(jmod):
    """(name, version, platform) of a jmod given as a binary file object."""
    if jmod.read(4) != JMOD_MAGIC:
        raise ValueError("it does not start as a jmod does (JM 1 0)")
    jmod.seek(0)
    with zipfile.ZipFile(jmod) as archive:
        try:
            return module_info(archive.read("classes/module-info.class"))
        except KeyError:
            raise ValueError("it holds no classes/module-info.class") from None


def feature_interim(version):
    """"17.0" of "17.0.15", "17.0.15+6-LTS", "21", "25-ea"; None if none."""
    found = re.match(r"(\d+)(?:\.(\d+))?", version or "")
    return f"{found.group(1)}.{found.group(2) or 0}" if found else None


# --- The JDK as given: a folder or a zip ---------------------------------------


class Jdk:
    """The vendor's JDK, read-only, as a folder or as a zip with one top folder."""

    def __init__(self, path):
        self.path = Path(path)
        self.archive = None
        self.top = ""
        if self.path.is_dir():
            return
        if not self.path.is_file():
            raise Refused(f"{JDK_SETTING}: {self.path} does not exist. Give the Windows JDK's folder "
                          "or the .zip its vendor ships.")
        try:
            self.archive = zipfile.ZipFile(self.path)
        except (zipfile.BadZipFile, OSError) as error:
            raise Refused(f"{JDK_SETTING}: {self.path} is neither a folder nor a readable zip ({error}). "
                          "Give the Windows JDK's folder or the .zip its vendor ships.") from None
        tops = sorted({name.split("/", 1)[0] for name in self.archive.namelist() if name.strip("/")})
        if len(tops) != 1:
            shown = ", ".join(tops[:5]) + (", ..." if len(tops) > 5 else "") if tops else "nothing"
            raise Refused(f"{JDK_SETTING}: {self.path} must hold one top folder, the JDK's, as vendors pack "
                          f"it; it holds {shown}. Give the vendor's zip as downloaded, or the unpacked folder.")
        self.top = tops[0] + "/"

    def jmod_names(self):
        """The module names of the jmods/ folder (file name without .jmod)."""
        if self.archive is None:
            folder = self.path / "jmods"
            return sorted(p.name[:-5] for p in folder.glob("*.jmod")) if folder.is_dir() else []
        prefix = self.top + "jmods/"
        return sorted(n[len(prefix):-5] for n in self.archive.namelist()
                      if n.startswith(prefix) and n.endswith(".jmod") and "/" not in n[len(prefix):])

    def where(self, relative):
        """How a file of the JDK is named in messages."""
        if self.archive is None:
            return str(self.path / relative)
        return f"{self.path} ({self.top}{relative})"

    def open_jmod(self, module):
        if self.archive is None:
            return open(self.path / "jmods" / f"{module}.jmod", "rb")
        # A member of the zip read into memory: a jmod is a zip itself, read
        # from its end, and a compressed member can only be read forwards.
        return io.BytesIO(self.archive.read(f"{self.top}jmods/{module}.jmod"))

    def implementor(self):
        """IMPLEMENTOR of the JDK's own `release`, as written there (quotes
        included), or None. jlink does not carry it into the image it links,
        so the link adds it (--release-info), and the runtime's bill can name
        its supplier."""
        try:
            if self.archive is None:
                data = (self.path / "release").read_bytes()[:1 << 16]
            else:
                with self.archive.open(self.top + "release") as stream:
                    data = stream.read(1 << 16)
        except (KeyError, OSError, zipfile.BadZipFile):
            return None
        for line in data.decode("utf-8", "replace").splitlines():
            key, sep, value = line.partition("=")
            if sep and key.strip() == "IMPLEMENTOR" and value.strip().strip('"'):
                return value.strip()
        return None

    def digest(self, hasher):
        """Feeds what the link reads: the jmods' names and bytes, or the zip's bytes."""
        if self.archive is not None:
            hash_file(hasher, self.path)
            return
        for module in self.jmod_names():
            hasher.update(f"jmod {module}\n".encode())
            hash_file(hasher, self.path / "jmods" / f"{module}.jmod")

    def module_path(self, work):
        """A folder of the jmods for jlink: the JDK's own, or those of the zip
        extracted into the work folder (the input's folder is never written)."""
        if self.archive is None:
            return self.path / "jmods"
        target = work / "jmods"
        if target.exists():
            shutil.rmtree(target)
        target.mkdir(parents=True)
        for module in self.jmod_names():
            with self.archive.open(f"{self.top}jmods/{module}.jmod") as source, \
                    open(target / f"{module}.jmod", "wb") as copy:
                shutil.copyfileobj(source, copy, 1 << 20)
        return target


def hash_file(hasher, path):
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            hasher.update(block)


# --- The host's jlink -----------------------------------------------------------


def jlink_version(jlink):
    """The version `jlink --version` prints, or None when it cannot run."""
    try:
        result = subprocess.run([str(jlink), "--version"], capture_output=True, text=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired):
        return None
    lines = result.stdout.strip().splitlines()
    return lines[-1].strip() if result.returncode == 0 and lines else None


def jlink_candidates():
    """$JAVA_HOME's jlink, those under /usr/lib/jvm (sorted), jlink on PATH;
    each once (by its resolved path), existing ones only."""
    found = []
    java_home = os.environ.get("JAVA_HOME")
    if java_home:
        found.append(Path(java_home) / "bin" / "jlink")
    found.extend(sorted(Path("/usr/lib/jvm").glob("*/bin/jlink")))
    on_path = shutil.which("jlink")
    if on_path:
        found.append(Path(on_path))
    seen, result = set(), []
    for candidate in found:
        if not candidate.is_file():
            continue
        real = candidate.resolve()
        if real not in seen:
            seen.add(real)
            result.append(candidate)
    return result


def choose_jlink(given, target_version):
    """(jlink, its version) whose feature.interim equals the target's."""
    wanted = feature_interim(target_version)
    if given:
        version = jlink_version(given)
        if version is None:
            raise Refused(f"{JLINK_SETTING}: {given} does not run as jlink (`{given} --version` failed). "
                          f"Give the jlink of a JDK {wanted} for Linux, or leave the setting empty to search.")
        if feature_interim(version) != wanted:
            raise Refused(f"{JLINK_SETTING}: {given} is jlink {version}, but the JDK's java.base is "
                          f"{target_version}: jlink links only its own feature version ({wanted}). Give the "
                          f"jlink of a JDK {wanted} for Linux, or leave the setting empty to search.")
        return Path(given), version
    tried = []
    for candidate in jlink_candidates():
        version = jlink_version(candidate)
        if version is not None and feature_interim(version) == wanted:
            return candidate, version
        tried.append(f"{candidate} ({version or 'does not run'})")
    shown = "; ".join(tried) if tried else "none"
    raise Refused(f"{JLINK_SETTING}: no jlink of version {wanted} found for the JDK's java.base {target_version} "
                  f"(searched $JAVA_HOME, /usr/lib/jvm and PATH; found: {shown}). Install a JDK {wanted} for "
                  f"Linux (its jlink can link for Windows even without jmods of its own) and name its jlink in "
                  f"{JLINK_SETTING}.")


# --- Module lists ------------------------------------------------------------------


def module_list(text, setting):
    names = [name.strip() for name in (text or "").split(",") if name.strip()]
    for name in names:
        if not MODULE_NAME.fullmatch(name):
            raise Refused(f"{setting}: \"{name}\" is not a module name. List module names separated by "
                          "commas, such as java.desktop,jdk.crypto.ec.")
    return names


def merged(*lists):
    result = []
    for names in lists:
        result.extend(name for name in names if name not in result)
    return result


# --- check -------------------------------------------------------------------------


class Checked:
    """What check found: the JDK, its platform and version, the jlink."""

    def __init__(self, jdk, platform, java_version, jlink, jlink_version_text):
        self.jdk = jdk
        self.platform = platform
        self.java_version = java_version
        self.jlink = jlink
        self.jlink_version = jlink_version_text


def check(args):
    jdk = Jdk(args.jdk)
    names = jdk.jmod_names()
    base = jdk.where("jmods/java.base.jmod")
    if "java.base" not in names:
        bundled = "a runtime image (lib/modules) but " if (jdk.archive is None and (jdk.path / "lib" / "modules").is_file()) else ""
        raise Refused(f"{JDK_SETTING}: {base} does not exist: the JDK has {bundled}no jmods, which jlink needs. "
                      "JDKs from version 24 on may come without jmods/: get the same vendor's separate jmods "
                      "download for this version and unpack it into the JDK's jmods/ folder, or give a JDK "
                      "that has one.")
    try:
        with jdk.open_jmod("java.base") as stream:
            name, version, platform = jmod_module_info(stream)
    except (ValueError, zipfile.BadZipFile, OSError) as error:
        raise Refused(f"{JDK_SETTING}: {base} cannot be read as a jmod: {error}. Give the vendor's JDK "
                      "as downloaded.") from None
    if name != "java.base" or not version:
        raise Refused(f"{JDK_SETTING}: {base} is module {name} version {version or 'none'}, not a versioned "
                      "java.base. Give the vendor's JDK as downloaded.")
    if platform not in MACHINES:
        raise Refused(f"{JDK_SETTING}: {base} is for {platform or 'no recorded platform'}, not for Windows "
                      f"(windows-amd64 or windows-aarch64). Give the vendor's JDK for Windows (x64 or "
                      f"AArch64), its .zip or the unpacked folder, not a JDK of the build machine.")
    for setting, text in ((MODULES_SETTING, args.modules), (ADD_MODULES_SETTING, args.add_modules)):
        for module in module_list(text, setting):
            if module not in names:
                raise Refused(f"{setting}: the JDK has no module {module} ({jdk.where(f'jmods/{module}.jmod')} "
                              f"does not exist). Remove it from {setting}, or give a JDK that has it.")
    jlink, version_text = choose_jlink(args.jlink, version)
    return Checked(jdk, platform, version, jlink, version_text)


# --- The image ----------------------------------------------------------------------


def pe_machine_and_subsystem(path):
    """(machine, subsystem) from a PE file's headers; ValueError if not a PE file."""
    with open(path, "rb") as stream:
        head = stream.read(4096)
    if len(head) < 64 or head[:2] != b"MZ":
        raise ValueError("it is not a Windows program (no MZ header)")
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    if pe + 24 + 70 > len(head) or head[pe:pe + 4] != b"PE\0\0":
        raise ValueError("it is not a Windows program (no PE header)")
    machine = struct.unpack_from("<H", head, pe + 4)[0]
    magic = struct.unpack_from("<H", head, pe + 24)[0]
    if magic not in (0x10B, 0x20B):
        raise ValueError(f"its optional header has the unknown magic {magic:#x}")
    subsystem = struct.unpack_from("<H", head, pe + 24 + 68)[0]
    return machine, subsystem


def release_fields(path):
    fields = {}
    for line in Path(path).read_text(encoding="utf-8", errors="replace").splitlines():
        key, sep, value = line.partition("=")
        if sep:
            fields[key.strip()] = value.strip().strip('"')
    return fields


def check_image(image, platform, modules):
    """The linked image is a Windows runtime for the platform with the modules;
    returns its release fields. Raises Refused with what is wrong."""
    machine, machine_name = MACHINES[platform]
    javaw = image / "bin" / "javaw.exe"
    if not javaw.is_file():
        raise Refused(f"{JDK_SETTING}: jlink's image has no bin/javaw.exe (in {image}): the JDK's "
                      "java.base.jmod carries no Windows launchers. Give the vendor's JDK as downloaded.")
    try:
        found_machine, subsystem = pe_machine_and_subsystem(javaw)
    except ValueError as error:
        raise Refused(f"{JDK_SETTING}: the linked {javaw}: {error}. Give the vendor's JDK as downloaded.") from None
    if found_machine != machine or subsystem != GUI_SUBSYSTEM:
        raise Refused(f"{JDK_SETTING}: the linked {javaw} is for machine {found_machine:#x}, subsystem "
                      f"{subsystem}; a {platform} runtime needs a Windows GUI program (subsystem 2) for "
                      f"{machine_name} ({machine:#x}). Give the vendor's JDK as downloaded.")
    release = image / "release"
    fields = release_fields(release) if release.is_file() else {}
    linked = fields.get("MODULES", "").split()
    missing = [module for module in modules if module not in linked]
    if missing:
        raise Refused(f"{JDK_SETTING}: the linked {release} does not name {', '.join(missing)} among its "
                      f"modules ({' '.join(linked) or 'none'}).")
    return fields


def image_summary(checked, image):
    fields = release_fields(image / "release")
    return {
        "platform": checked.platform,
        "machine": MACHINES[checked.platform][1],
        "javaVersion": fields.get("JAVA_VERSION", checked.java_version),
        "modules": ",".join(fields.get("MODULES", "").split()),
        "jlink": str(checked.jlink),
        "jlinkVersion": checked.jlink_version,
    }


def write_summary(path, values):
    if path:
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        Path(path).write_text("".join(f"{key}={value}\n" for key, value in values.items()), encoding="utf-8")


# --- link ---------------------------------------------------------------------------


def jdeps_modules(checked, jar):
    """The modules jdeps finds in the jar (multi-release: the target's feature)."""
    jdeps = checked.jlink.parent / "jdeps"
    feature = feature_interim(checked.java_version).split(".")[0]
    command = [str(jdeps), "--print-module-deps", "--ignore-missing-deps", "--multi-release", feature, str(jar)]
    try:
        result = subprocess.run(command, capture_output=True, text=True)
    except OSError as error:
        raise Refused(f"{JLINK_SETTING}: {jdeps} (beside the jlink) cannot run ({error}). Give a jlink whose JDK "
                      f"has jdeps, or list the modules in {MODULES_SETTING}.") from None
    if result.returncode != 0:
        raise Refused(f"{JAR_SETTING}: jdeps could not read {jar}:\n{(result.stderr or result.stdout).strip()}\n"
                      f"Give the application's jar, or list its modules in {MODULES_SETTING}.")
    text = result.stdout.strip().splitlines()
    return module_list(text[-1] if text else "", f"{JAR_SETTING} (jdeps of {jar})")


def release_info(value):
    """A properties file for jlink's --release-info holding IMPLEMENTOR:
    backslashes escaped and every character past ASCII as \\uXXXX, so that
    jlink reads the value exactly whichever way it reads the file."""
    units = value.encode("utf-16-be")
    escaped = []
    for at in range(0, len(units), 2):
        unit = int.from_bytes(units[at:at + 2], "big")
        escaped.append("\\\\" if unit == 0x5C else chr(unit) if 0x20 <= unit <= 0x7E else "\\u%04x" % unit)
    return "IMPLEMENTOR=" + "".join(escaped) + "\n"


def input_digest(checked, jar, modules_text, add_modules_text):
    hasher = hashlib.sha256()
    hasher.update(b"tobrilunex runtime link 1\n")
    checked.jdk.digest(hasher)
    if jar:
        hasher.update(b"jar\n")
        hash_file(hasher, jar)
    for line in (f"modules={modules_text or ''}", f"addModules={add_modules_text or ''}",
                 f"jlink={checked.jlink.resolve()}", f"jlinkVersion={checked.jlink_version}",
                 f"options={' '.join(JLINK_OPTIONS)}", f"implementor={checked.jdk.implementor() or ''}"):
        hasher.update(line.encode() + b"\n")
    return hasher.hexdigest()


def link(args):
    checked = check(args)
    output = Path(args.output)
    given = module_list(args.modules, MODULES_SETTING)
    added = module_list(args.add_modules, ADD_MODULES_SETTING)
    jar = Path(args.jar) if args.jar else None
    if not given:
        if jar is None:
            raise Refused(f"{MODULES_SETTING}: empty, and no application jar ({JAR_SETTING}) to find the modules "
                          "in. List the modules, or give the jar.")
        if not jar.is_file():
            raise Refused(f"{JAR_SETTING}: {jar} does not exist. Give the application's jar.")
    digest = input_digest(checked, jar if not given else None, args.modules, args.add_modules)
    stamp = Path(args.stamp) if args.stamp else None
    if stamp and output.is_dir() and stamp.is_file() and stamp.read_text(encoding="utf-8").strip() == digest:
        log(f"{output} is up to date (same JDK, jar, modules and jlink)")
        write_summary(args.summary, image_summary(checked, output))
        return
    if stamp and stamp.exists():
        stamp.unlink()  # an interrupted link must not leave a stamp that matches

    work = Path(args.work) if args.work else output.parent / f".{output.name}.link"
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    try:
        found = jdeps_modules(checked, jar) if not given else []
        modules = merged(given or found, added)
        names = checked.jdk.jmod_names()
        for module in modules:
            if module not in names:
                setting = ADD_MODULES_SETTING if module in added else f"{JAR_SETTING} (jdeps of {jar})"
                raise Refused(f"{setting}: the JDK has no module {module} "
                              f"({checked.jdk.where(f'jmods/{module}.jmod')} does not exist). Give a JDK that has "
                              f"it, or list the modules in {MODULES_SETTING}.")
        module_path = checked.jdk.module_path(work)
        image = work / "image"
        command = [str(checked.jlink), "--module-path", str(module_path), "--add-modules", ",".join(modules),
                   *JLINK_OPTIONS, "--output", str(image)]
        implementor = checked.jdk.implementor()
        if implementor:
            (work / "release-info.properties").write_text(release_info(implementor), encoding="ascii")
            command[-2:-2] = ["--release-info", str(work / "release-info.properties")]
        log(f"linking {','.join(modules)} for {checked.platform} with {checked.jlink} {checked.jlink_version}")
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            # jlink's message without the Java stack trace it prints after it.
            lines = (result.stderr + "\n" + result.stdout).splitlines()
            shown = "\n".join(line for line in lines if line.strip() and not re.match(r"\s+at ", line))
            raise Refused(f"{JDK_SETTING}: jlink failed on {checked.jdk.where('jmods')} (status "
                          f"{result.returncode}):\n{shown}\nCheck that the jmods are the vendor's, unchanged and "
                          f"complete, and that the listed modules are named modules of the JDK.")
        check_image(image, checked.platform, modules)
        if output.exists():
            shutil.rmtree(output)
        output.parent.mkdir(parents=True, exist_ok=True)
        image.rename(output)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if stamp:
        stamp.parent.mkdir(parents=True, exist_ok=True)
        stamp.write_text(digest + "\n", encoding="utf-8")
    summary = image_summary(checked, output)
    write_summary(args.summary, summary)
    log(f"linked {output}: {summary['platform']} ({summary['machine']}), Java {summary['javaVersion']}, "
        f"modules {summary['modules']}")


def main(argv=None):
    parser = argparse.ArgumentParser(prog="link_runtime.py", description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    for name in ("check", "link"):
        command = commands.add_parser(name)
        command.add_argument("--jdk", required=True)
        command.add_argument("--jlink")
        command.add_argument("--modules")
        command.add_argument("--add-modules")
        command.add_argument("--summary")
        if name == "link":
            command.add_argument("--output", required=True)
            command.add_argument("--jar")
            command.add_argument("--stamp")
            command.add_argument("--work")
    args = parser.parse_args(argv)
    try:
        if args.command == "check":
            checked = check(args)
            write_summary(args.summary, {
                "platform": checked.platform,
                "machine": MACHINES[checked.platform][1],
                "javaVersion": checked.java_version,
                "jlink": str(checked.jlink),
                "jlinkVersion": checked.jlink_version,
            })
            log(f"{checked.jdk.path}: java.base {checked.java_version} for {checked.platform}; "
                f"jlink {checked.jlink} {checked.jlink_version}")
        else:
            link(args)
    except Refused as refusal:
        print(f"link_runtime: {refusal}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
