"""Builds the Windows archive with cpack and reads it back: tovel.exe, the
licence and the Windows README in one top folder; tovel.exe the build's
bytes, both texts with CRLF line ends, and the README's oldest Windows one
that the executable's subsystem version allows.

Usage: check_zip.py <cpack> <build folder> <tovel.exe> <LICENSE>
"""
import pathlib
import re
import subprocess
import sys
import zipfile

import pefile

TOP = "tovel-1.0.0-win64/"
# The oldest Windows the README names, as the subsystem version it needs.
OLDEST = ("Windows 7", (6, 1))


def crlf_text_failures(name, data):
    failures = []
    if re.search(rb"(?<!\r)\n", data) or re.search(rb"\r(?!\n)", data):
        failures.append(f"{name} has a line end that is not CRLF")
    if not data.endswith(b"\r\n"):
        failures.append(f"{name} does not end with a line end")
    if any(b > 0x7E or (b < 0x20 and b not in b"\r\n") for b in data):
        failures.append(f"{name} holds bytes that are not printable ASCII")
    return failures


def main(cpack, build, exe, licence):
    build = pathlib.Path(build)
    archive = build / "tovel-1.0.0-win64.zip"
    archive.unlink(missing_ok=True)
    made = subprocess.run([cpack, "-G", "ZIP"], cwd=build, capture_output=True, text=True)
    if made.returncode != 0 or not archive.is_file():
        print(made.stdout, made.stderr)
        print(f"FAILED: cpack -G ZIP made no {archive.name}")
        return 1

    failures = []
    with zipfile.ZipFile(archive) as z:
        bad = z.testzip()
        if bad is not None:
            failures.append(f"{bad} is damaged")
        files = sorted(i.filename for i in z.infolist() if not i.is_dir())
        expected = [TOP + "LICENSE.txt", TOP + "README.txt", TOP + "tovel.exe"]
        if files != expected:
            failures.append(f"the archive holds {files}, not {expected}")
        else:
            packed_exe = z.read(TOP + "tovel.exe")
            if packed_exe != pathlib.Path(exe).read_bytes():
                failures.append("tovel.exe differs from the build's")
            licence_text = z.read(TOP + "LICENSE.txt")
            failures += crlf_text_failures("LICENSE.txt", licence_text)
            if licence_text != pathlib.Path(licence).read_bytes().replace(b"\n", b"\r\n"):
                failures.append("LICENSE.txt is not the licence's text")
            readme = z.read(TOP + "README.txt")
            failures += crlf_text_failures("README.txt", readme)
            text = readme.decode("ascii", "replace")
            if "@" in text:
                failures.append("README.txt holds a placeholder left unfilled")
            for needed in ["Tovel 1.0.0 for Windows", f"64-bit {OLDEST[0]} or later", "PATH",
                           "SmartScreen", "Command Prompt", "LICENSE.txt"]:
                if needed not in text:
                    failures.append(f"README.txt does not say {needed!r}")
            header = pefile.PE(data=packed_exe, fast_load=True).OPTIONAL_HEADER
            needs = (header.MajorSubsystemVersion, header.MinorSubsystemVersion)
            if needs > OLDEST[1]:
                failures.append(f"tovel.exe needs subsystem version {needs}, newer than {OLDEST[0]}'s")

    for f in failures:
        print("FAILED:", f)
    if not failures:
        print("zip check passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
