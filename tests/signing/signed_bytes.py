"""What two builds of the same parts must agree on, byte for byte, when the
build signs.

osslsigncode signs at the build's fixed time, so two signed builds give the
same bytes. A signature with a timestamp does not: the authority's token
carries its own time and serial number. Neither does a signing service's
tool, which signs at the current time. On such a build two packages are
compared with their signatures removed; that each signature comes off and
gives back the unsigned file, and verifies, is checked when signing.
"""

import os
import subprocess
import tempfile
from pathlib import Path

PRINT_SETTINGS = Path(__file__).resolve().parents[1] / "e2e" / "print_settings.cmake"


def signatures_vary(packaging_settings) -> bool:
    """Whether the build whose packaging settings file (packaging/zip.settings.cmake
    or installer.settings.cmake) is given signs differently each time: a
    timestamp server, or a signing service's tool. The signing settings lie
    beside it when the build signs."""
    signing = Path(packaging_settings).with_name("signing.settings.cmake")
    if not signing.is_file():
        return False
    names = ["signTimestampUrl", "signToolCommand"]
    result = subprocess.run([os.environ.get("TOBRILUNEX_CMAKE", "cmake"), "-DsettingsFile=%s" % signing,
                             "-Dnames=" + ";".join(names), "-P", str(PRINT_SETTINGS)],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, check=True)
    values = dict(line.split("\t", 1) for line in result.stdout.splitlines() if "\t" in line)
    return any(values.get(name, "") != "" for name in names)


def unsigned_bytes(path) -> bytes:
    """The bytes of a program or an installer package with its Authenticode
    signature removed (an unsigned file as it is)."""
    with tempfile.TemporaryDirectory(prefix="tobrilunex-unsigned-") as folder:
        out = Path(folder) / Path(path).name
        result = subprocess.run(["osslsigncode", "remove-signature", "-in", str(path), "-out", str(out)],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if result.returncode != 0 or not out.is_file():
            if "No signature found" in result.stdout + result.stderr:
                return Path(path).read_bytes()
            raise AssertionError("osslsigncode could not remove the signature of %s:\n%s%s"
                                 % (path, result.stdout, result.stderr))
        return out.read_bytes()


def comparable_bytes(path, vary: bool) -> bytes:
    """`path`'s bytes as two builds must agree on them: all of them, or
    without the signature when the build's signatures vary."""
    return unsigned_bytes(path) if vary else Path(path).read_bytes()
