"""Reads the built executable with a PE parser and checks how it presents
itself to Windows: the header, the imports, the resource tree, the icon group,
the version information and the manifest.

Wine shows none of this the way Windows does (it has no file-properties
dialog, draws no shell icons from the group and does not scale for DPI), so
these checks stand for what the loader and the shell read.

Usage: image_test.py --product build/windows/product.json [--build-folder DIR ...]
                     [unittest arguments]
       image_test.py --exe Tobrilunex.exe --icons DIR --app-name NAME
                     --version 1.1.1.0 [--build-folder DIR ...] [unittest arguments]

With --product (the file the build writes), every expected value comes from
the build's settings: the executable, its icon images, names, maker, legal
notice and versions. Without it the maker's name and notice only have to be
there, the notice naming the maker, and the other names follow the product
name.
"""

import argparse
import json
import re
import struct
import sys
import unittest
import xml.etree.ElementTree as ET

import pefile

ARGS = None

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
LANG_NEUTRAL = 0x0000
LANG_EN_US = 0x0409

ICON_SIZES = [256, 128, 64, 48, 32, 24, 16]

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

_pe = None


def image():
    """The executable, parsed once for all tests."""
    global _pe
    if _pe is None:
        _pe = pefile.PE(ARGS.exe)
    return _pe


def resource_tree(pe):
    """{type: {name: {language: (rva, size)}}}; names are ints or strings."""
    tree = {}
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        names = tree.setdefault(type_entry.id if type_entry.name is None else str(type_entry.name), {})
        for name_entry in type_entry.directory.entries:
            name = name_entry.id if name_entry.name is None else str(name_entry.name)
            languages = names.setdefault(name, {})
            for lang_entry in name_entry.directory.entries:
                data = lang_entry.data.struct
                languages[lang_entry.id] = (data.OffsetToData, data.Size)
    return tree


def resource_data(pe, type_id, name):
    """The bytes of the one resource of that type and name."""
    (rva, size), = resource_tree(pe)[type_id][name].values()
    return pe.get_data(rva, size)


def png_header(data):
    """(width, height, bit depth, colour type, interlace) from IHDR."""
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        raise ValueError("not a PNG file with IHDR first")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    return width, height, depth, colour, interlace


def icon_file(size):
    with open(f"{ARGS.icons}/icon-{size}.png", "rb") as f:
        return f.read()


class HeaderTest(unittest.TestCase):
    def test_kind_of_image(self):
        pe = image()
        self.assertEqual(pe.FILE_HEADER.Machine, 0x8664)  # x86-64
        self.assertEqual(pe.OPTIONAL_HEADER.Magic, 0x20B)  # PE32+
        characteristics = pe.FILE_HEADER.Characteristics
        self.assertTrue(characteristics & 0x0002, "not marked executable")
        self.assertFalse(characteristics & 0x2000, "marked as a DLL")
        # High-entropy addresses are only given to large-address-aware images.
        self.assertTrue(characteristics & 0x0020, "not large-address aware")
        self.assertEqual(pe.OPTIONAL_HEADER.Subsystem, 2)  # Windows GUI: no console

    def test_requires_windows_7(self):
        h = image().OPTIONAL_HEADER
        self.assertEqual((h.MajorOperatingSystemVersion, h.MinorOperatingSystemVersion), (6, 1))
        self.assertEqual((h.MajorSubsystemVersion, h.MinorSubsystemVersion), (6, 1))

    def test_security_and_loader_flags(self):
        # Exactly these: HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT and
        # TERMINAL_SERVER_AWARE. Any other bit changes how the image loads;
        # NO_ISOLATION (0x200), for one, would make the loader skip the manifest.
        flags = image().OPTIONAL_HEADER.DllCharacteristics
        self.assertEqual(flags, 0x0020 | 0x0040 | 0x0100 | 0x8000, f"DllCharacteristics {flags:#06x}")

    def test_relocations_for_address_randomisation(self):
        pe = image()
        self.assertFalse(pe.FILE_HEADER.Characteristics & 0x0001, "relocations stripped")
        self.assertIn(b".reloc", [s.Name.rstrip(b"\0") for s in pe.sections])
        blocks = getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])
        self.assertTrue(any(block.entries for block in blocks), "no base relocations")


class BuildIndependenceTest(unittest.TestCase):
    """Nothing in the image may depend on when or where it was built."""

    def test_no_time_stamp(self):
        pe = image()
        self.assertEqual(pe.FILE_HEADER.TimeDateStamp, 0)
        debug = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]]
        self.assertEqual((debug.VirtualAddress, debug.Size), (0, 0), "debug directory (time stamps, build paths)")

    def test_no_build_folder(self):
        with open(ARGS.exe, "rb") as f:
            data = f.read()
        for folder in ARGS.build_folder:
            for encoding in ("utf-8", "utf-16-le"):
                with self.subTest(folder=folder, encoding=encoding):
                    path = folder.rstrip("/").encode(encoding)
                    self.assertFalse(path in data, f"{folder} at offset {data.find(path):#x}")


class ImportTest(unittest.TestCase):
    """The import table names only kernel32.dll, a system library that every
    Windows has and that the loader always takes from the system folder,
    never from the folder the executable was started from: there is no C
    runtime to load. user32.dll is reached by name at run time, only when a
    dialog is due. (That a successful launch never loads it:
    tests/hostile/test_load_time.py.)"""

    def test_imports_only_kernel32(self):
        pe = image()
        dlls = [entry.dll.decode("ascii").upper() for entry in pe.DIRECTORY_ENTRY_IMPORT]
        self.assertEqual(dlls, ["KERNEL32.DLL"])
        # No import reaches the loader by another way either.
        self.assertFalse(hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"), "delay-loaded imports")
        self.assertFalse(hasattr(pe, "DIRECTORY_ENTRY_BOUND_IMPORT"), "bound imports")

    def test_user32_is_bound_by_name_at_run_time_only(self):
        pe = image()
        kernel32 = next(e for e in pe.DIRECTORY_ENTRY_IMPORT if e.dll.upper() == b"KERNEL32.DLL")
        functions = {function.name for function in kernel32.imports}
        self.assertLessEqual({b"LoadLibraryW", b"GetProcAddress"}, functions)
        data = open(ARGS.exe, "rb").read()
        self.assertIn("user32.dll".encode("utf-16-le") + b"\0\0", data)
        self.assertIn(b"\0MessageBoxW\0", data)
        # No other way of naming the library: not as 8-bit text.
        self.assertNotIn(b"user32", data.lower())


class ResourceTreeTest(unittest.TestCase):
    def test_types_names_and_languages(self):
        languages = lambda tree: {t: {n: sorted(l) for n, l in names.items()} for t, names in tree.items()}
        expected = {
            RT_ICON: {i: [LANG_NEUTRAL] for i in range(1, len(ICON_SIZES) + 1)},
            RT_GROUP_ICON: {"APP": [LANG_NEUTRAL]},
            RT_VERSION: {1: [LANG_EN_US]},
            RT_MANIFEST: {1: [LANG_EN_US]},
        }
        self.assertEqual(languages(resource_tree(image())), expected)

    def test_all_resources_in_one_section(self):
        pe = image()
        rsrc = [s for s in pe.sections if s.Name.rstrip(b"\0") == b".rsrc"]
        self.assertEqual(len(rsrc), 1, "resource sections")
        section = rsrc[0]
        directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]]
        self.assertIs(pe.get_section_by_rva(directory.VirtualAddress), section)
        for type_id, names in resource_tree(pe).items():
            for name, languages in names.items():
                for rva, size in languages.values():
                    self.assertTrue(section.contains_rva(rva) and section.contains_rva(rva + size - 1),
                                    f"resource {type_id}/{name} lies outside {section.Name}")


class IconTest(unittest.TestCase):
    def group(self):
        data = resource_data(image(), RT_GROUP_ICON, "APP")
        reserved, kind, count = struct.unpack_from("<HHH", data)
        self.assertEqual((reserved, kind), (0, 1), "GRPICONDIR reserved and type")
        self.assertEqual(len(data), 6 + 14 * count, "GRPICONDIR length")
        return [struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i) for i in range(count)]

    def test_committed_images_are_square_8_bit_rgba(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                self.assertEqual(png_header(icon_file(size)), (size, size, 8, 6, 0))

    def test_group_entries_describe_the_images_in_order(self):
        # (width, height, colour count, reserved, planes, bit count, bytes, id);
        # a width or height of 256 is written as 0.
        expected = [(size % 256, size % 256, 0, 0, 0, 32, len(icon_file(size)), image_id)
                    for image_id, size in enumerate(ICON_SIZES, start=1)]
        self.assertEqual(self.group(), expected)

    def test_icon_resources_are_the_committed_images(self):
        pe = image()
        for image_id, size in enumerate(ICON_SIZES, start=1):
            with self.subTest(size=size):
                self.assertEqual(resource_data(pe, RT_ICON, image_id), icon_file(size))


def version_nodes(data, offset=0, end=None):
    """Walks a VS_VERSIONINFO block: [(key, type, value bytes, children)]."""
    end = len(data) if end is None else end
    nodes = []
    while offset + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", data, offset)
        if length == 0:
            break
        key_end = offset + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[offset + 6:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        value_bytes = value_length * 2 if kind == 1 else value_length  # text counts UTF-16 units
        value = data[value_start:value_start + value_bytes]
        children_start = (value_start + value_bytes + 3) & ~3
        nodes.append((key, kind, value, version_nodes(data, children_start, offset + length)))
        offset = (offset + length + 3) & ~3
    return nodes


class VersionTest(unittest.TestCase):
    def setUp(self):
        self.pe = image()
        self.major, self.minor, self.patch, self.tweak = (int(p) for p in ARGS.version.split("."))

    def test_fixed_part(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        ms = self.major << 16 | self.minor
        ls = self.patch << 16 | self.tweak
        # The product version is the product's three numbers and a zero.
        product_ls = self.patch << 16
        actual = {name: getattr(fixed, name) for name in (
            "Signature", "StrucVersion", "FileVersionMS", "FileVersionLS", "ProductVersionMS",
            "ProductVersionLS", "FileFlagsMask", "FileFlags", "FileOS", "FileType", "FileSubtype",
            "FileDateMS", "FileDateLS")}
        self.assertEqual(actual, {
            "Signature": 0xFEEF04BD, "StrucVersion": 0x10000,
            "FileVersionMS": ms, "FileVersionLS": ls, "ProductVersionMS": ms, "ProductVersionLS": product_ls,
            "FileFlagsMask": 0x3F, "FileFlags": 0,
            "FileOS": 0x40004,  # VOS_NT_WINDOWS32
            "FileType": 1,  # VFT_APP
            "FileSubtype": 0, "FileDateMS": 0, "FileDateLS": 0,
        })

    def test_strings_and_translation(self):
        root, = version_nodes(resource_data(self.pe, RT_VERSION, 1))
        key, _, fixed, blocks = root
        self.assertEqual(key, "VS_VERSION_INFO")
        self.assertEqual(len(fixed), 52, "VS_FIXEDFILEINFO length")
        self.assertEqual([b[0] for b in blocks], ["StringFileInfo", "VarFileInfo"])
        tables = blocks[0][3]
        self.assertEqual([t[0] for t in tables], ["040904b0"], "string tables")
        strings = [(k, kind, v.decode("utf-16-le")) for k, kind, v, _ in tables[0][3]]
        for k, kind, v in strings:
            self.assertEqual(kind, 1, f"{k} is not stored as text")
            self.assertTrue(v.endswith("\0"), f"{k} has no terminating zero")
        values = [(k, v.rstrip("\0")) for k, _, v in strings]
        keys = [k for k, _ in values]
        self.assertEqual(keys, ["CompanyName", "FileDescription", "FileVersion", "InternalName",
                                "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion"])
        values = dict(values)
        expected = {
            "FileDescription": ARGS.file_description,
            "FileVersion": f"{self.major}.{self.minor}.{self.patch}.{self.tweak}",
            "InternalName": ARGS.app_name,
            "OriginalFilename": ARGS.exe_name,
            "ProductName": ARGS.app_name,
            "ProductVersion": f"{self.major}.{self.minor}.{self.patch}",
        }
        if ARGS.maker_name is not None:
            expected.update(CompanyName=ARGS.maker_name, LegalCopyright=ARGS.legal_notice)
            self.assertEqual(values, expected)
        else:
            self.assertEqual({k: values[k] for k in keys if k not in ("CompanyName", "LegalCopyright")}, expected)
            # The maker's name and notice are the product's own choice; they
            # only have to be there, and the notice has to name the maker.
            self.assertTrue(values["CompanyName"].strip())
            self.assertIn(values["CompanyName"], values["LegalCopyright"])
        variables = blocks[1][3]
        self.assertEqual([(k, v) for k, _, v, _ in variables], [("Translation", struct.pack("<HH", 0x0409, 0x04B0))])

    def test_a_real_parser_reads_the_same_strings(self):
        table, = self.pe.FileInfo[0][0].StringTable
        self.assertEqual(table.LangID, b"040904b0")
        self.assertEqual(table.entries[b"ProductVersion"], f"{self.major}.{self.minor}.{self.patch}".encode())
        self.assertEqual(table.entries[b"OriginalFilename"].decode("utf-8"), ARGS.exe_name)


# The manifest as the loader has to see it, as (tag, attributes, text,
# children); tags and attribute names in {namespace}name form. Comments and
# whitespace between elements do not count.
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def expected_manifest(assembly_name, description, version):
    supported = [
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    ]
    return (ASM_V1 + "assembly", {"manifestVersion": "1.0"}, "", [
        (ASM_V1 + "assemblyIdentity",
         {"type": "win32", "name": assembly_name, "version": version, "processorArchitecture": "*"}, "", []),
        (ASM_V1 + "description", {}, description, []),
        (COMPATIBILITY + "compatibility", {}, "", [
            (COMPATIBILITY + "application", {}, "", [
                (COMPATIBILITY + "supportedOS", {"Id": guid}, "", []) for guid in supported]),
        ]),
        (ASM_V3 + "application", {}, "", [
            (ASM_V3 + "windowsSettings", {}, "", [
                (SETTINGS_2005 + "dpiAware", {}, "true", []),
                (SETTINGS_2016 + "dpiAwareness", {}, "permonitorv2,system", []),
                (SETTINGS_2016 + "longPathAware", {}, "true", []),
            ]),
        ]),
        (ASM_V3 + "trustInfo", {}, "", [
            (ASM_V3 + "security", {}, "", [
                (ASM_V3 + "requestedPrivileges", {}, "", [
                    (ASM_V3 + "requestedExecutionLevel", {"level": "asInvoker", "uiAccess": "false"}, "", []),
                ]),
            ]),
        ]),
    ])


def manifest_differences(expected, element, path=""):
    """Every way the element differs from the expected tree, as text."""
    tag, attributes, text, children = expected
    here = f"{path}/{element.tag}"
    found = []
    if element.tag != tag:
        return [f"{here}: expected element {tag}"]
    if dict(element.attrib) != attributes:
        found.append(f"{here}: attributes {dict(element.attrib)}, expected {attributes}")
    if (element.text or "").strip() != text:
        found.append(f"{here}: text {element.text!r}, expected {text!r}")
    if any((child.tail or "").strip() for child in element):
        found.append(f"{here}: text between child elements")
    actual_children = list(element)
    if len(actual_children) != len(children):
        found.append(f"{here}: {len(actual_children)} child elements, expected {len(children)}: "
                     f"{[c.tag for c in actual_children]}")
    for want, child in zip(children, actual_children):
        found += manifest_differences(want, child, here)
    return found


def manifest_declaration(text):
    """The XML declaration's pseudo-attributes, or None without one."""
    match = re.match(r"<\?xml((?:\s+\w+\s*=\s*(?:\"[^\"]*\"|'[^']*'))*)\s*\?>", text)
    if not match:
        return None
    return {k: v1 or v2 for k, v1, v2 in re.findall(r"(\w+)\s*=\s*(?:\"([^\"]*)\"|'([^']*)')", match.group(1))}


class ManifestTest(unittest.TestCase):
    def manifest_bytes(self):
        return resource_data(image(), RT_MANIFEST, 1)

    def test_utf8_standalone_document(self):
        data = self.manifest_bytes()
        self.assertFalse(data.startswith(b"\xef\xbb\xbf"), "byte-order mark")
        text = data.decode("utf-8")
        self.assertEqual(manifest_declaration(text), {"version": "1.0", "encoding": "UTF-8", "standalone": "yes"})

    def test_elements_and_values(self):
        root = ET.fromstring(self.manifest_bytes())
        self.assertEqual(manifest_differences(expected_manifest(ARGS.assembly_name, ARGS.app_name, ARGS.version), root), [])

    def test_assembly_name_is_a_valid_identity_name(self):
        # Parts of ASCII letters, digits, "-" and "_", joined by dots: a
        # name the loader accepts, whatever the product is called.
        name = ET.fromstring(self.manifest_bytes()).find(ASM_V1 + "assemblyIdentity").get("name")
        self.assertRegex(name, r"^[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)*$")

    def test_any_single_change_is_noticed(self):
        # The comparison itself must not let a change through: every
        # attribute value, every element's name and text, every element's
        # presence and the order of the supported systems, changed one at a
        # time, is reported.
        expected = expected_manifest(ARGS.assembly_name, ARGS.app_name, ARGS.version)
        original = self.manifest_bytes()

        def mutants():
            count = len(list(ET.fromstring(original).iter()))
            for index in range(count):
                for what in ("attributes", "tag", "text", "remove", "add"):
                    root = ET.fromstring(original)
                    parents = {child: parent for parent in root.iter() for child in parent}
                    element = list(root.iter())[index]
                    if what == "attributes":
                        for name in list(element.attrib):
                            mutant = ET.fromstring(original)
                            list(mutant.iter())[index].attrib[name] += "x"
                            yield f"{element.tag} @{name}", mutant
                        continue
                    if what == "tag":
                        element.tag += "x"
                    elif what == "text":
                        element.text = (element.text or "").strip() + "x"
                    elif what == "remove":
                        if element not in parents:
                            continue
                        parents[element].remove(element)
                    else:
                        # A dependency on a common-controls version, say.
                        ET.SubElement(element, ASM_V1 + "dependency")
                    yield f"{element.tag} {what}", root
            root = ET.fromstring(original)
            systems = root.find(f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application")
            first, second = list(systems)[:2]
            systems.remove(first)
            systems.insert(1, first)
            yield "supportedOS order", root

        seen = 0
        for description, mutant in mutants():
            seen += 1
            with self.subTest(mutation=description):
                self.assertNotEqual(manifest_differences(expected, mutant), [])
        self.assertGreater(seen, 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--product", help="the build's product.json: every expected value from the settings")
    parser.add_argument("--exe")
    parser.add_argument("--icons", help="folder of the icon-SIZE.png files linked in")
    parser.add_argument("--app-name")
    parser.add_argument("--version", help="the file version, four numbers")
    parser.add_argument("--build-folder", action="append", default=[],
                        help="a source or build folder whose path must not appear in the image")
    ARGS, rest = parser.parse_known_args()
    ARGS.maker_name = ARGS.legal_notice = None
    if ARGS.product:
        with open(ARGS.product, encoding="utf-8") as f:
            product = json.load(f)
        ARGS.exe = ARGS.exe or product["exe"]
        ARGS.icons = product["iconFolder"]
        ARGS.app_name = product["appName"]
        ARGS.version = product["fileVersion"]
        ARGS.exe_name = product["exeName"]
        ARGS.file_description = product["fileDescription"]
        ARGS.assembly_name = product["assemblyName"]
        ARGS.maker_name = product["makerName"]
        ARGS.legal_notice = product["legalNotice"]
        if product["productVersion"] + "." + ARGS.version.rsplit(".", 1)[1] != ARGS.version:
            parser.error("the product version is not the file version's first three numbers")
    elif None in (ARGS.exe, ARGS.icons, ARGS.app_name, ARGS.version):
        parser.error("give --product, or --exe, --icons, --app-name and --version")
    else:
        ARGS.exe_name = f"{ARGS.app_name}.exe"
        ARGS.file_description = ARGS.assembly_name = ARGS.app_name
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
