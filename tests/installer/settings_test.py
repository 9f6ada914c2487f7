"""The installer's settings and the identities derived from them, without
Wine and without building an installer.

A bad TOBRILUNEX_MSI_SCOPE, TOBRILUNEX_MSI_FILE_TYPES,
TOBRILUNEX_MSI_DESKTOP_SHORTCUT or TOBRILUNEX_MSI_UPGRADE_CODE must stop the
configuration before the project, with a message that names the setting
and the entry. The upgrade code and the document types' programmatic
identifiers are asked of cmake/scripts/installer_identity.cmake, which runs the rules the
installer's build script runs.

Usage: settings_test.py --source DIR --work DIR --toolchain FILE [unittest arguments]
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
from configure_case import Configurer  # noqa: E402

ARGS = None


# Configures the project in a folder of the test's own (set up in main()).
configure = None


def identity(**settings) -> dict:
    """What cmake/scripts/installer_identity.cmake says of an installer with `settings`
    (the default product's names unless given)."""
    values = {"makerName": "Corvane Workshop", "appName": "Tobrilunex", "installerVersion": "1.1.1"}
    values.update(settings)
    command = ["cmake"] + ["-D%s=%s" % item for item in values.items()]
    command += ["-P", os.path.join(ARGS.source, "cmake", "scripts", "installer_identity.cmake")]
    run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        raise AssertionError("installer_identity.cmake failed for %s:\n%s" % (settings, run.stderr))
    return json.loads(run.stdout)


class BadSettingsTest(unittest.TestCase):
    def test_each_bad_value_stops_the_configuration_naming_the_setting(self):
        types = "TOBRILUNEX_MSI_FILE_TYPES"
        program = "a type Windows runs or follows as a program"
        cannot_hold = "which a Windows file name cannot hold"
        cases = [
            # (setting, value, what the message says)
            ("TOBRILUNEX_MSI_SCOPE", "perMachines", "neither perUser"),
            ("TOBRILUNEX_MSI_SCOPE", "permachine", "neither perUser"),
            ("TOBRILUNEX_MSI_SCOPE", "", "neither perUser"),
            ("TOBRILUNEX_MSI_DESKTOP_SHORTCUT", "sometimes", "is not ON or OFF"),
            ("TOBRILUNEX_MSI_UPGRADE_CODE", "{F614BA9C-41A5-40FB-9938-911925BAB104}", "is not a GUID"),
            ("TOBRILUNEX_MSI_UPGRADE_CODE", "F614BA9C-41A5-40FB-9938", "is not a GUID"),
            (types, "tbx=Drawing", 'the extension "tbx" does not begin with a dot'),
            (types, "=Drawing", "has an empty extension"),
            (types, ".=Drawing", "has an empty extension"),
            (types, ".tbx", 'has no "="'),
            (types, ".tbx=Drawing;.tbk", 'entry ".tbk" has no "="'),
            (types, ".tbx=", "has an empty description"),
            (types, ".tbx=Drawing;.TBX=Other drawing", "is given twice"),
            (types, ".t bx=Drawing", "holds a blank"),
            (types, ".tar.gz=Archive", "holds a second dot"),
            (types, ".tbx.=Drawing", "holds a second dot"),
            (types, ".t*x=Drawing", cannot_hold),
            (types, ".t?x=Drawing", cannot_hold),
            (types, ".t:x=Drawing", cannot_hold),
            (types, ".t/x=Drawing", cannot_hold),
            (types, ".t\\x=Drawing", cannot_hold),
            (types, '.t"x=Drawing', cannot_hold),
            (types, ".t<x=Drawing", cannot_hold),
            (types, ".t|x=Drawing", cannot_hold),
            (types, ".tbx=Draw\ting", "control character 9"),
            (types, ".tb\x7fx=Drawing", "control character 127"),
            (types, ".tbx=Drawing \u2013 plans", "letters outside Latin-1"),
            (types, ".t\u03a9x=Drawing", "letters outside Latin-1"),
            (types, ".tbx=Price $5", 'with "$" in it'),
            (types, ".tbx=Drawing [a;.tbk=Kit]", 'holds ";"'),
            (types, ".~~=Marks", "no ASCII letter or digit"),
            (types, ".a-b=One;.a_b=Two", "give the same programmatic identifier Tobrilunex.a.b"),
            (types, ".%s=Long" % ("x" * 38), "too long for a programmatic identifier"),
            # Windows Installer compares 8, 8 and 16 bits of the version.
            ("TOBRILUNEX_MSI_VERSION", "256.0.0", "256 is above 255"),
            ("TOBRILUNEX_MSI_VERSION", "1.256.0", "256 is above 255"),
            ("TOBRILUNEX_MSI_VERSION", "1.0.65536", "65536 is above 65535"),
            ("TOBRILUNEX_MSI_VERSION", "1.0", "is not three numbers"),
            # productVersion beyond 255 (the installer's version by default) is a
            # row of tests/branding's refusal table, named TOBRILUNEX_MSI_VERSION.
            # Add/Remove Programs' links and contact.
            ("TOBRILUNEX_MSI_ABOUT_URL", "http://example.com/", "is not an https:// address"),
            ("TOBRILUNEX_MSI_HELP_URL", "example.com/help", "is not an https:// address"),
            ("TOBRILUNEX_MSI_UPDATE_URL", "https://", "is not an https:// address"),
            ("TOBRILUNEX_MSI_UPDATE_URL", "javascript:alert(1)", "is not an https:// address"),
            ("TOBRILUNEX_MSI_HELP_URL", "https://example.com/get help", "holds a blank"),
            ("TOBRILUNEX_MSI_ABOUT_URL", "https://example.com/\x1b[0m", "control character 0x1B"),
            ("TOBRILUNEX_MSI_CONTACT", "Acme\nSupport", "control character 0x0A"),
            ("TOBRILUNEX_MSI_CONTACT", "Acme \u2013 Support", "letters outside Latin-1"),
        ]
        # Every type Windows runs or follows, in any letter case.
        for extension in [".exe", ".COM", ".bat", ".Cmd", ".ps1", ".vbs", ".vbe", ".js", ".jse", ".wsf", ".wsh",
                          ".msc", ".msi", ".msp", ".lnk", ".url", ".scr", ".pif", ".cpl", ".hta", ".reg", ".scf",
                          ".dll", ".sys", ".appref-ms", ".application", ".gadget", ".inf", ".ins", ".isp", ".jar",
                          ".msh", ".ps1xml", ".psc1", ".psd1", ".psm1", ".vb", ".ws", ".settingcontent-ms",
                          ".library-ms", ".search-ms", ".sct", ".shb", ".shs", ".xbap", ".mst", ".ocx", ".drv"]:
            cases.append((types, ".tbx=Drawing;%s=Program" % extension, program))

        for setting, value, message in cases:
            with self.subTest(setting=setting, value=value):
                status, output, folder = configure({setting: value})
                self.assertNotEqual(status, 0, "configured with %s=%r" % (setting, value))
                self.assertIn("%s: " % setting, output)
                self.assertIn(message, output)
                if setting == types:
                    # The message names the entry that is wrong (the last one
                    # of each case, or the whole list where brackets hold it
                    # together).
                    entry = value if "[" in value else value.split(";")[-1]
                    self.assertIn('entry "%s"' % " ".join(entry.split()), output)
                # Stopped before the project: nothing was configured.
                self.assertFalse(os.path.exists(os.path.join(folder, "product.json")))
                shutil.rmtree(folder, ignore_errors=True)


class NamesTheInstallerCannotHoldTest(unittest.TestCase):
    """wixl writes Windows-1252: a product or maker name outside it still
    makes a launcher and a ZIP, so configuring goes on, warning with the
    setting's name, and the msi target refuses at once with that text."""

    def test_the_warning_and_the_refusal_name_the_setting(self):
        for setting, value in (("appName", "Acme \u2013 Studio"), ("makerName", "\u0410\u043a\u043c\u0435")):
            with self.subTest(setting=setting):
                status, output, folder = configure({setting: value})
                self.assertEqual(status, 0, output)
                self.assertIn("CMake Warning", output)
                self.assertIn("%s: \"%s\": the installer cannot hold a name with letters outside Latin-1"
                              % (setting, value), output)
                built = subprocess.run(["cmake", "--build", folder, "--target", "msi"], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
                said = " ".join(built.stdout.decode("utf-8", "replace").split())
                self.assertNotEqual(built.returncode, 0, "the msi target built with %s=%r" % (setting, value))
                self.assertIn("%s: \"%s\": the installer cannot hold" % (setting, value), said)
                self.assertEqual(list(Path(folder).glob("*.msi")), [], "an installer was written")
                shutil.rmtree(folder, ignore_errors=True)


class BadSettingsOfTheBuildTest(unittest.TestCase):
    """Settings checked once the project is configured (they need the
    build's other settings): each stops the configuration, naming it."""

    SECRET = "s3cr3t-signing-token"

    def test_each_bad_value_stops_the_configuration_naming_the_setting(self):
        command = "/usr/bin/sign-tool;--token;%s;<file>" % self.SECRET
        # Key files that exist, so that the paths pass their own check and the
        # two ways of signing meet.
        keys = os.path.join(ARGS.work, "keys")
        os.makedirs(keys, exist_ok=True)
        key, chain, pkcs12 = (os.path.join(keys, name) for name in ("signer.key", "chain.pem", "signer.p12"))
        for path in (key, chain, pkcs12):
            open(path, "wb").close()
        cases = [
            ({"TOBRILUNEX_SIGN_COMMAND": command, "TOBRILUNEX_SIGN_KEY": key, "TOBRILUNEX_SIGN_CERT": chain},
             "TOBRILUNEX_SIGN_COMMAND: signs with a service's own tool, and TOBRILUNEX_SIGN_CERT and "
             "TOBRILUNEX_SIGN_KEY with a key of this build's"),
            ({"TOBRILUNEX_SIGN_COMMAND": command, "TOBRILUNEX_SIGN_PKCS12": pkcs12},
             "and TOBRILUNEX_SIGN_PKCS12 with a key"),
            ({"TOBRILUNEX_SIGN_COMMAND": "/usr/bin/sign-tool;--token;%s" % self.SECRET}, "no item holds <file>"),
            ({"TOBRILUNEX_SIGN_COMMAND": "<file>;--token"}, "its first item must be the signing program"),
            ({"TOBRILUNEX_SIGN_COMMAND": "/usr/bin/sign-tool;<env:1KEY>;<file>"}, "<env:1KEY> does not name"),
            ({"TOBRILUNEX_MANIFEST_ID": "AcmeStudio"},
             "TOBRILUNEX_MANIFEST_ID: \"AcmeStudio\" is not Publisher.Product"),
            ({"TOBRILUNEX_MANIFEST_ID": "Acme..Studio"}, "is not Publisher.Product"),
            ({"TOBRILUNEX_MANIFEST_ID": "Acme Ltd.Studio"}, "is not Publisher.Product"),
            ({"TOBRILUNEX_MANIFEST_ID": "Acme.Stu|dio"}, "is not Publisher.Product"),
            ({"TOBRILUNEX_MANIFEST_ID": ".".join("abcdefghi")}, "has 9 parts"),
            ({"TOBRILUNEX_MANIFEST_ID": "Acme." + "x" * 33}, "a part has at most 32"),
            ({"TOBRILUNEX_MANIFEST_MSI_URL": "http://example.com/a.msi"}, "TOBRILUNEX_MANIFEST_MSI_URL: "),
            ({"TOBRILUNEX_MANIFEST_ZIP_URL": "ftp://example.com/a.zip"}, "TOBRILUNEX_MANIFEST_ZIP_URL: "),
        ]  # fmt: skip
        for settings, message in cases:
            with self.subTest(settings):
                status, output, folder = configure(settings)
                self.assertNotEqual(status, 0, "configured with %s" % settings)
                self.assertIn(message, output)
                self.assertNotIn(self.SECRET, output, "the refusal shows the signing command")
                shutil.rmtree(folder, ignore_errors=True)


class GoodSettingsTest(unittest.TestCase):
    def test_the_settings_reach_the_installers_build_script(self):
        file_types = ".tbx=Drawing [v2] & <parts> 100%;.TBXK=#Kit {beta};.b-x=O'Brien's"
        status, output, folder = configure({"TOBRILUNEX_MSI_FILE_TYPES": file_types,
                                            "TOBRILUNEX_MSI_SCOPE": "perMachine",
                                            "TOBRILUNEX_MSI_DESKTOP_SHORTCUT": "ON"})
        self.assertEqual(status, 0, output)
        settings = os.path.join(folder, "packaging", "installer.settings.cmake")
        with open(settings, encoding="utf-8") as f:
            text = f.read()
        for name, value in (("fileTypes", file_types), ("scope", "perMachine"), ("desktopShortcut", "ON")):
            self.assertIn("set(%s [==[%s]==])" % (name, value), text)
        self.assertEqual(identity(settingsFile=settings)["progIds"],
                         {".tbx": "Tobrilunex.tbx", ".TBXK": "Tobrilunex.TBXK", ".b-x": "Tobrilunex.b.x"})
        shutil.rmtree(folder, ignore_errors=True)

    def test_brackets_become_parentheses_in_the_installers_file_name_as_in_the_zips(self):
        status, output, folder = configure({"appName": "Acme [Beta] Tool", "TOBRILUNEX_MSI_VERSION": "2.0.1"})
        self.assertEqual(status, 0, output)
        with open(os.path.join(folder, "packaging", "installer.settings.cmake"), encoding="utf-8") as f:
            installer = f.read()
        with open(os.path.join(folder, "packaging", "zip.settings.cmake"), encoding="utf-8") as f:
            package = f.read()
        self.assertIn("/Acme (Beta) Tool-2.0.1-windows-x64.msi]==])", installer)
        self.assertIn("/Acme (Beta) Tool-1.1.1-windows-x64.zip]==])", package)
        shutil.rmtree(folder, ignore_errors=True)


class UpgradeCodeTest(unittest.TestCase):
    def test_one_code_for_every_version_of_one_product_and_another_for_any_other(self):
        pinned = "0123abcd-89ab-cdef-0123-456789abcdef"
        # (maker, product, version, setting)
        rows = {
            "default": ("Corvane Workshop", "Tobrilunex", "1.1.1", ""),
            "default, next version": ("Corvane Workshop", "Tobrilunex", "1.2.0", ""),
            "default, far version": ("Corvane Workshop", "Tobrilunex", "255.255.65535", ""),
            "another maker": ("Acme Ltd", "Tobrilunex", "1.1.1", ""),
            "another product": ("Corvane Workshop", "Tobrilunex Pro", "1.1.1", ""),
            "maker and product split elsewhere": ("Corvane WorkshopT", "obrilunex", "1.1.1", ""),
            "letter case": ("corvane workshop", "tobrilunex", "1.1.1", ""),
            "pinned": ("Corvane Workshop", "Tobrilunex", "1.1.1", pinned),
            "pinned, renamed": ("Acme Ltd", "Acme Studio", "1.2.0", pinned),
        }
        codes = {}
        products = {}
        for name, (maker, product, version, setting) in rows.items():
            answer = identity(makerName=maker, appName=product, installerVersion=version, upgradeCode=setting)
            codes[name], products[name] = answer["upgradeCode"], answer["productCode"]
            self.assertRegex(codes[name], "^[0-9A-F]{8}-[0-9A-F]{4}-5[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"
                             if not setting else "^%s$" % setting.upper())

        # Products that shipped with the derived code rely on it never changing.
        self.assertEqual(codes["default"], "7D6E0FB4-4475-5CE8-9053-5111A77CAA3E")
        self.assertEqual(codes["default, next version"], codes["default"])
        self.assertEqual(codes["default, far version"], codes["default"])
        derived = [codes[n] for n in rows if not rows[n][3] and not n.startswith("default, ")]
        self.assertEqual(len(set(derived)), len(derived), "two products share an upgrade code: %s" % codes)
        self.assertEqual(codes["pinned"], pinned.upper())
        self.assertEqual(codes["pinned, renamed"], pinned.upper())
        # Every version is a product of its own; the same version with the same
        # upgrade code is the same product.
        self.assertEqual(len({products["default"], products["default, next version"],
                              products["default, far version"]}), 3)
        self.assertEqual(products["pinned, renamed"], identity(upgradeCode=pinned, installerVersion="1.2.0")["productCode"])

    def test_the_per_machine_package_is_another_product_of_the_same_upgrade_code(self):
        user, machine = identity(scope="perUser"), identity(scope="perMachine")
        self.assertEqual(user["upgradeCode"], machine["upgradeCode"])
        self.assertNotEqual(user["productCode"], machine["productCode"])


class ProgIdTest(unittest.TestCase):
    def test_programmatic_identifiers(self):
        # (appName, extension, ProgId)
        cases = [
            ("Tobrilunex", ".tbx", "Tobrilunex.tbx"),
            ("Acme Studio", ".acd", "Acme.Studio.acd"),
            ("O'Brien & Sons", ".ob-k", "O.Brien.Sons.ob.k"),
            ("Acme-Tools_2.0", ".x_1", "Acme.Tools.2.0.x.1"),
            ("3D Werkstatt", ".3dw", "Application.3D.Werkstatt.3dw"),
            ("\u88fd\u54c1", ".dat1", "Application.dat1"),
            ("Z\u00fcrich Tool", ".Z\u00fcr", "Z.rich.Tool.Z.r"),
            ("An Extremely Long Product Name For Testing", ".tbx", "An.Extremely.Long.Product.Name.For.tbx"),
            ("An Extremely Long Product Name For Testing", ".docx", "An.Extremely.Long.Product.Name.For.docx"),
            ("An Extremely Long Product Name For Testing", ".documents", "An.Extremely.Long.Product.Nam.documents"),
            ("Tobrilunex", "." + "y" * 37, "T." + "y" * 37),
        ]
        for app_name, extension, expected in cases:
            with self.subTest(appName=app_name, extension=extension):
                prog_id = identity(appName=app_name, fileTypes="%s=Document" % extension)["progIds"][extension]
                self.assertEqual(prog_id, expected)
                # What Windows allows of a ProgId.
                self.assertLessEqual(len(prog_id), 39)
                self.assertRegex(prog_id, r"^[A-Za-z][A-Za-z0-9]*(\.[A-Za-z0-9]+)+$")


def main():
    global ARGS, configure
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--toolchain", required=True)
    ARGS, rest = parser.parse_known_args()
    configure = Configurer(ARGS.source, ARGS.work, ARGS.toolchain)
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
