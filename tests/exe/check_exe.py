"""Reads tovel.exe back: machine, subsystem, version resource, imports.

Usage: check_exe.py path/to/tovel.exe
"""
import sys

import pefile

# DLLs that every Windows has; anything else (libstdc++-6.dll,
# libwinpthread-1.dll, libgcc_s_seh-1.dll, ...) would have to ship beside it.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "shell32.dll", "ntdll.dll", "advapi32.dll"}

STRINGS = {
    "CompanyName": "Calvoda Fenwright",
    "FileDescription": "Copies the files on the clipboard into the current folder",
    "FileVersion": "1.0.0.0",
    "InternalName": "Tovel",
    "OriginalFilename": "tovel.exe",
    "ProductName": "Tovel",
    "ProductVersion": "1.0.0.0",
}

VERSION_1_0_0_0 = (0x00010000, 0x00000000)  # (MS, LS) words


def main(path):
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    pe = pefile.PE(path)
    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"],
          f"machine is {pe.FILE_HEADER.Machine:#x}, not AMD64")
    check(pe.OPTIONAL_HEADER.Magic == 0x20B, "not a PE32+ (64-bit) image")
    check(pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"],
          f"subsystem is {pe.OPTIONAL_HEADER.Subsystem}, not console")

    imports = sorted(entry.dll.decode("ascii") for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    foreign = [dll for dll in imports if dll.lower() not in SYSTEM_DLLS]
    check(not foreign, f"imports DLLs that are not part of Windows: {foreign}")
    check(any(dll.lower() == "kernel32.dll" for dll in imports), f"no KERNEL32 import in {imports}")

    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    check(fixed is not None, "no version resource")
    if fixed is not None:
        check((fixed.FileVersionMS, fixed.FileVersionLS) == VERSION_1_0_0_0,
              f"file version {fixed.FileVersionMS:#x}.{fixed.FileVersionLS:#x}")
        check((fixed.ProductVersionMS, fixed.ProductVersionLS) == VERSION_1_0_0_0,
              f"product version {fixed.ProductVersionMS:#x}.{fixed.ProductVersionLS:#x}")

    found = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            if getattr(entry, "Key", b"") == b"StringFileInfo":
                for table in entry.StringTable:
                    for key, value in table.entries.items():
                        found[key.decode("utf-8")] = value.decode("utf-8")
    for key, expected in STRINGS.items():
        check(found.get(key) == expected, f"{key} is {found.get(key)!r}, not {expected!r}")
    check("\n" not in found.get("FileDescription", ""), "the description is more than one line")

    for f in failures:
        print(f"{path}: {f}")
    if not failures:
        print(f"{path}: AMD64, console, {', '.join(imports)}, version 1.0.0.0, strings as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
