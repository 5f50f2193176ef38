"""Builds the Windows archive with cpack and reads it back: tovel.exe and the
README in one top folder, each the same bytes as in the build.

Usage: check_zip.py <cpack> <build folder> <tovel.exe> <README.md>
"""
import pathlib
import subprocess
import sys
import zipfile

TOP = "tovel-1.0.0-win64/"


def main(cpack, build, exe, readme):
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
        expected = [TOP + "README.md", TOP + "tovel.exe"]
        if files != expected:
            failures.append(f"the archive holds {files}, not {expected}")
        else:
            if z.read(TOP + "tovel.exe") != pathlib.Path(exe).read_bytes():
                failures.append("tovel.exe differs from the build's")
            if z.read(TOP + "README.md") != pathlib.Path(readme).read_bytes():
                failures.append("README.md differs from the source's")

    for f in failures:
        print("FAILED:", f)
    if not failures:
        print("zip check passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
