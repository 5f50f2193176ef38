#!/usr/bin/env python3
"""The real tovel, started in a fresh folder with the clipboard of an X server
of this test's own. Checks both streams byte for byte, the exit status, and
every file: name, bytes, mode and modification time.

Usage: e2e_test.py <tovel> <x11_owner> <the project's version> <scratch folder>
Needs Xvfb and xclip; some cases need root (a small tmpfs, FUSE mounts of a
FAT image, an unprivileged user through setpriv). Anything missing fails the
test. Large files are made in the scratch folder, which must lie on a disk.
"""
import os
import resource
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

TOVEL = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
OWNER = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""
VERSION = sys.argv[3].encode() if len(sys.argv) > 3 else b""
SCRATCH = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else ""

BANNER = (b"Tovel - Clipboard File Copier\n"
          b"---------------------------------------------------------------------------\n"
          b"\n"
          b"Checking clipboard for files...\n")
NO_FILE_LIST = (b"No files found in clipboard. Make sure you've copied files (not just text) "
                b"to the clipboard.\n")
CHECK = "\u2713".encode()
NOBODY = 65534
# A run that fails to bound its read cannot take the machine with it.
MEMORY_LIMIT = 1 << 30
PEAK_RSS_KIB = 256 << 10


def need(tool):
    if shutil.which(tool) is None:
        raise RuntimeError(f"{tool} is not installed; this test cannot run without it")


def file_uri(path):
    return b"file://" + urllib.parse.quote_from_bytes(os.fsencode(path)).encode()


class Display:
    """A private Xvfb; it picks a free display number itself. It must not
    reset when its last client leaves: an owner started in that moment
    would be turned away."""

    def __init__(self, tcp=False):
        need("Xvfb")
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-listen" if tcp else "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        # Over TCP, as an SSH session's forwarded display is reached.
        self.name = ("127.0.0.1:" if tcp else ":") + number

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Owner:
    """A clipboard owner process whose own pid we hold, ready on return."""

    def __init__(self, env, args, stdin=None):
        self.process = subprocess.Popen(args, env=env, stdin=subprocess.PIPE if stdin is not None else None,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if stdin is not None:
            self.process.stdin.write(stdin)
            self.process.stdin.close()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        self.process.wait()
        if self.process.stdout:
            self.process.stdout.close()


def silent_local_display(numbers, hold):
    """A display number at which a socket listens and nobody answers: its
    lock file held as an X server holds it, so that no server starting
    meanwhile takes the number. hold(release) keeps them until release()."""
    os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
    with open("/proc/net/unix") as f:
        bound = f.read()
    for n in numbers:
        lock, path = f"/tmp/.X{n}-lock", f"/tmp/.X11-unix/X{n}"
        if os.path.lexists(path) or f"@{path}\n" in bound:
            continue
        try:
            fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
        except FileExistsError:
            continue
        os.write(fd, b"%10d\n" % os.getpid())
        os.close(fd)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(8)

        def release(listener=listener, lock=lock, path=path):
            listener.close()
            os.unlink(path)
            os.unlink(lock)
        hold(release)
        return f":{n}"
    raise RuntimeError(f"no free display number in {numbers.start}-{numbers.stop - 1}")


def silent_tcp_display(numbers, hold):
    """A TCP display at which the kernel accepts and nobody answers."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    for n in numbers:
        try:
            listener.bind(("127.0.0.1", 6000 + n))
            break
        except OSError:
            continue
    else:
        listener.close()
        raise RuntimeError(f"no free TCP port for a display in {numbers.start}-{numbers.stop - 1}")
    listener.listen(8)
    hold(listener.close)
    return f"127.0.0.1:{n}"


class Harness(unittest.TestCase):
    """A private Xvfb for the class, a fresh folder for each test, and the
    helpers that put files on its clipboard and run tovel."""

    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(TOVEL) or not os.path.isfile(OWNER) or not VERSION or not SCRATCH:
            raise RuntimeError("usage: e2e_test.py <tovel> <x11_owner> <the project's version> <scratch folder>")
        need("xclip")
        cls.display = Display()
        cls.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": cls.display.name}

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

    def setUp(self):
        self.owner = None
        self.fuse_mounts = []
        self.root = tempfile.mkdtemp(prefix="tovel-e2e-")
        os.chmod(self.root, 0o755)
        self.src = os.path.join(self.root, "src")
        self.work = os.path.join(self.root, "work")
        os.mkdir(self.src)
        os.mkdir(self.work)

    def tearDown(self):
        if self.owner:
            self.owner.stop()
        for mount in self.fuse_mounts:
            subprocess.run(["fusermount", "-u", mount], check=True)
        subprocess.run(["chmod", "-R", "u+rwx", self.root], check=False)
        shutil.rmtree(self.root)

    # --- helpers -------------------------------------------------------

    def make(self, name, data, mode=0o644, mtime_ns=1_600_000_000_123_456_789, folder=None):
        path = os.path.join(folder or self.src, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        os.utime(path, ns=(1_500_000_000_987_654_321, mtime_ns))
        return path

    def offer_uri_list(self, uris):
        """xclip owns CLIPBOARD with a text/uri-list of these lines."""
        self.offer_bytes(b"".join(u + b"\r\n" for u in uris))

    def offer_bytes(self, data, target="text/uri-list"):
        if self.owner:
            self.owner.stop()
        self.owner = Owner(self.env, ["xclip", "-quiet", "-selection", "clipboard", "-t", target], stdin=data)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            got = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], env=self.env,
                                 capture_output=True)
            if target.encode() in got.stdout.split(b"\n"):
                return
            time.sleep(0.01)
        self.fail("xclip did not take the clipboard")

    def offer_with_owner(self, *args):
        """The project's own owner program with these arguments, ready."""
        if self.owner:
            self.owner.stop()
        self.owner = Owner(self.env, [OWNER, *args])
        line = self.owner.process.stdout.readline()
        self.assertEqual(line, b"ready\n")

    def run_tovel(self, env=None, cwd=None, user=None, timeout=20, arguments=(), prefix=(), **streams):
        args = [*prefix, TOVEL, *arguments]
        if user is not None:
            need("setpriv")
            args = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *args]
        streams.setdefault("stdout", subprocess.PIPE)
        streams.setdefault("stderr", subprocess.PIPE)
        done = subprocess.run(args, env=self.env if env is None else env, cwd=cwd or self.work,
                              stdin=subprocess.DEVNULL, timeout=timeout, **streams)
        return done.returncode, done.stdout, done.stderr

    def start_tovel(self, cwd=None):
        """tovel in the background, no core file should a signal end it."""
        return subprocess.Popen([TOVEL], env=self.env, cwd=cwd or self.work, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))

    def scratch(self):
        """A fresh folder on the build's disk, removed after the test."""
        os.makedirs(SCRATCH, exist_ok=True)
        folder = tempfile.mkdtemp(prefix="e2e-", dir=SCRATCH)
        self.addCleanup(shutil.rmtree, folder)
        return folder

    def mount_fat(self, size_mib):
        """A FAT file system made by mkfs.vfat in an image of this size,
        mounted through FUSE (fusefat): this kernel may have no vfat of its
        own. Its files cannot be made without a name."""
        if os.geteuid() != 0:
            self.fail("mounting a FAT image needs root")
        for tool in ("mkfs.vfat", "fusefat", "fusermount"):
            need(tool)
        image = os.path.join(self.root, "fat.img")
        with open(image, "wb") as f:
            f.truncate(size_mib << 20)
        subprocess.run(["mkfs.vfat", image], check=True, stdout=subprocess.DEVNULL)
        mount = os.path.join(self.root, "fat")
        os.mkdir(mount)
        subprocess.run(["fusefat", "-o", "rw+", image, mount], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.fuse_mounts.append(mount)
        return mount

    def listing(self, *entries):
        return (b"Found %d file(s) in clipboard:\n" % len(entries) +
                b"".join(b"  - " + e + b"\n" for e in entries) +
                b"\nCopying to: " + os.fsencode(self.work) + b"\n")

    def assert_copy(self, source, copy):
        s, c = os.stat(source), os.stat(copy, follow_symlinks=False)
        self.assertTrue(stat.S_ISREG(c.st_mode), copy)
        self.assertEqual(self.read(source), self.read(copy), copy)
        self.assertEqual(stat.S_IMODE(c.st_mode), stat.S_IMODE(s.st_mode) & 0o777, copy)
        self.assertEqual(c.st_mtime_ns, s.st_mtime_ns, copy)

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read()

    def work_files(self):
        return sorted(os.listdir(os.fsencode(self.work)))


class EndToEnd(Harness):
    def test_typical_run_with_space_non_ascii_and_a_collision(self):
        a = self.make("report.pdf", b"%PDF- report\x00\xff", mode=0o640)
        b = self.make("caf\u00e9 notes.txt", b"caf\xc3\xa9\r\n", mode=0o755)
        self.make("report.pdf", b"already here", folder=self.work)
        sources_before = {p: (self.read(p), os.stat(p).st_mtime_ns) for p in (a, b)}
        self.offer_uri_list([file_uri(a), file_uri(b)])

        status, out, err = self.run_tovel()
        self.assertEqual(status, 0)
        self.assertEqual(err, b"")
        self.assertEqual(out, BANNER + self.listing(os.fsencode(a), os.fsencode(b)) +
                         CHECK + b" Copied: report.pdf\n" + CHECK + " Copied: caf\u00e9 notes.txt\n".encode())
        self.assertEqual(self.work_files(), sorted([b"report.pdf", b"report_1.pdf", "caf\u00e9 notes.txt".encode()]))
        self.assert_copy(a, os.path.join(self.work, "report_1.pdf"))
        self.assert_copy(b, os.path.join(self.work, "caf\u00e9 notes.txt"))
        self.assertEqual(self.read(os.path.join(self.work, "report.pdf")), b"already here")
        for p, (data, mtime) in sources_before.items():
            self.assertEqual((self.read(p), os.stat(p).st_mtime_ns), (data, mtime))

    def test_numbered_names_up_to_999_then_the_1000th_fails(self):
        a = self.make("a.txt", b"new")
        for name in ["a.txt"] + [f"a_{n}.txt" for n in range(1, 999)]:
            self.make(name, b"old", folder=self.work)
        self.offer_uri_list([file_uri(a)])

        status, out, err = self.run_tovel()
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(out.endswith(CHECK + b" Copied: a.txt\n"))
        self.assert_copy(a, os.path.join(self.work, "a_999.txt"))

        status, out, err = self.run_tovel()
        self.assertEqual(status, 0)
        self.assertEqual(err, b"Failed to copy '" + os.fsencode(a) +
                         b"': Could not find unique filename after 1000 attempts\n")
        self.assertEqual(len(self.work_files()), 1000)

    def test_a_file_copied_into_its_own_folder(self):
        a = self.make("notes", b"n", folder=self.work)
        self.offer_uri_list([file_uri(a)])
        status, out, err = self.run_tovel()
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, BANNER + self.listing(os.fsencode(a)) + CHECK + b" Copied: notes\n")
        self.assert_copy(a, os.path.join(self.work, "notes_1"))

    def test_entries_that_cannot_be_copied(self):
        folder = os.path.join(self.src, "folder")
        os.mkdir(folder)
        fifo = os.path.join(self.src, "pipe")
        os.mkfifo(fifo)
        # A writer that waits for a reader: opening the FIFO would release
        # it, and closing it again kill it with SIGPIPE.
        writer = subprocess.Popen(["sh", "-c", 'echo from-the-writer > "$0"', fifo])
        self.addCleanup(lambda: writer.poll() is None and writer.kill())
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(f"/proc/{writer.pid}/wchan") as f:
                if f.read() == "wait_for_partner":
                    break
            time.sleep(0.001)
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(os.path.join(self.src, "socket"))
        self.addCleanup(listener.close)
        dangling = os.path.join(self.src, "dangling")
        os.symlink(os.path.join(self.src, "gone"), dangling)
        ok = self.make("ok.txt", b"ok")
        # A link at the destination that points nowhere holds its name: the
        # copy must not write through it, and takes the next number.
        target = os.path.join(self.root, "target-of-link")
        os.symlink(target, os.path.join(self.work, "linked.txt"))
        linked = self.make("linked.txt", b"must not reach the target")
        self.offer_uri_list([file_uri(folder), file_uri(fifo), file_uri(os.path.join(self.src, "socket")),
                             file_uri(dangling), b"sftp://host/x.txt",
                             b"file://" + os.fsencode(self.src) + b"/a%2Fb", file_uri(linked), file_uri(ok)])

        status, out, err = self.run_tovel(timeout=10)
        self.assertEqual(status, 0)
        s = os.fsencode(self.src)
        self.assertEqual(out, BANNER + self.listing(s + b"/folder", s + b"/pipe", s + b"/socket", s + b"/dangling",
                                                    b"sftp://host/x.txt", b"file://" + s + b"/a%2Fb",
                                                    s + b"/linked.txt", s + b"/ok.txt") +
                         CHECK + b" Copied: linked.txt\n" + CHECK + b" Copied: ok.txt\n")
        self.assertEqual(err, b"Failed to copy '" + s + b"/folder': Is a directory (os error 21)\n" +
                         b"Failed to copy '" + s + b"/pipe': Not a regular file\n" +
                         b"Failed to copy '" + s + b"/socket': Not a regular file\n" +
                         b"Failed to copy '" + s + b"/dangling': Source file does not exist: " + s + b"/dangling\n" +
                         b"Failed to copy 'sftp://host/x.txt': Not a local file\n" +
                         b"Failed to copy 'file://" + s + b"/a%2Fb': Invalid filename\n")
        self.assertFalse(os.path.lexists(target))
        self.assertEqual(os.readlink(os.path.join(self.work, "linked.txt")), target)
        self.assert_copy(linked, os.path.join(self.work, "linked_1.txt"))
        self.assertEqual(self.work_files(), [b"linked.txt", b"linked_1.txt", b"ok.txt"])
        # The writer still waits in its open, and its reader gets what it
        # writes.
        time.sleep(0.1)
        self.assertIsNone(writer.poll(), "the FIFO's writer was released")
        with open(f"/proc/{writer.pid}/wchan") as f:
            self.assertEqual(f.read(), "wait_for_partner", "the FIFO's writer was released")
        with open(fifo, "rb") as f:
            self.assertEqual(f.read(), b"from-the-writer\n")
        self.assertEqual(writer.wait(timeout=10), 0)

    def test_a_name_that_is_not_utf8_is_copied_byte_for_byte(self):
        name = b"caf\xe9.t\xfft"
        source = os.path.join(os.fsencode(self.src), name)
        with open(source, "wb") as f:
            f.write(b"latin-1 name")
        for _ in range(2):
            self.offer_uri_list([file_uri(source)])
            status, out, err = self.run_tovel()
            self.assertEqual((status, err), (0, b""))
        shown = b"caf\xef\xbf\xbd.t\xef\xbf\xbdt"
        self.assertEqual(out, BANNER + self.listing(os.fsencode(self.src) + b"/" + shown) +
                         CHECK + b" Copied: " + shown + b"\n")
        self.assertEqual(self.work_files(), [b"caf\xe9.t\xfft", b"caf\xe9_1.t\xfft"])

    def test_names_with_controls_are_shown_as_escapes_and_copied_under_their_bytes(self):
        # Each name, and how every line shows it.
        names = [
            (b"esc\x1b[31mred", b"esc\\u{1b}[31mred"),
            (b"bel\x07", b"bel\\u{7}"),
            (b"cr\rover", b"cr\\u{d}over"),
            (b"a\n" + CHECK + b" Copied: fake.txt", b"a\\u{a}" + CHECK + b" Copied: fake.txt"),
            (b"tab\tx", b"tab\\u{9}x"),
            (b"del\x7f", b"del\\u{7f}"),
            ("csi\u009b2J".encode(), b"csi\\u{9b}2J"),
            ("photo\u202egpj.exe".encode(), b"photo\\u{202e}gpj.exe"),
        ]
        src = os.fsencode(self.src)
        for name, _ in names:
            with open(src + b"/" + name, "wb") as f:
                f.write(b"bytes of " + name)
        gone, gone_shown = b"gone\x1b]0;PWNED\x07", b"gone\\u{1b}]0;PWNED\\u{7}"
        self.offer_uri_list([file_uri(src + b"/" + n) for n, _ in names] + [file_uri(src + b"/" + gone)])

        status, out, err = self.run_tovel()
        self.assertEqual(status, 0)
        self.assertEqual(out, BANNER + self.listing(*[src + b"/" + shown for _, shown in names],
                                                    src + b"/" + gone_shown) +
                         b"".join(CHECK + b" Copied: " + shown + b"\n" for _, shown in names))
        self.assertEqual(err, b"Failed to copy '" + src + b"/" + gone_shown + b"': Source file does not exist: " +
                         src + b"/" + gone_shown + b"\n")
        text = (out + err).decode()
        acted_on = [c for c in text if c != "\n" and (ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f or
                                                      c in "\u061c\u200e\u200f\u2066\u2067\u2068\u2069" or
                                                      0x202a <= ord(c) <= 0x202e)]
        self.assertEqual(acted_on, [])
        self.assertEqual(self.work_files(), sorted(name for name, _ in names))
        for name, _ in names:
            self.assertEqual(self.read(os.path.join(os.fsencode(self.work), name)), b"bytes of " + name)

    def test_unreadable_source_and_read_only_folder_as_an_unprivileged_user(self):
        secret = self.make("secret.txt", b"s", mode=0o600)
        readable = self.make("open.txt", b"o", mode=0o644)
        # A file the user may read, in a folder the user may not enter: it
        # exists, and the reason is the folder's.
        locked = os.path.join(self.src, "locked")
        os.mkdir(locked, 0o700)
        behind = self.make("behind.txt", b"b", mode=0o644, folder=locked)
        os.chown(self.work, NOBODY, NOBODY)
        self.offer_uri_list([file_uri(secret), file_uri(behind), file_uri(readable)])
        status, out, err = self.run_tovel(user=NOBODY)
        self.assertEqual(status, 0)
        self.assertEqual(err, b"Failed to copy '" + os.fsencode(secret) + b"': Permission denied (os error 13)\n" +
                         b"Failed to copy '" + os.fsencode(behind) + b"': Permission denied (os error 13)\n")
        self.assertEqual(self.work_files(), [b"open.txt"])
        self.offer_uri_list([file_uri(secret), file_uri(readable)])

        os.unlink(os.path.join(self.work, "open.txt"))
        os.chmod(self.work, 0o555)
        status, out, err = self.run_tovel(user=NOBODY)
        self.assertEqual(status, 0)
        self.assertEqual(err, b"Failed to copy '" + os.fsencode(secret) + b"': Permission denied (os error 13)\n" +
                         b"Failed to copy '" + os.fsencode(readable) + b"': Permission denied (os error 13)\n")
        self.assertEqual(self.work_files(), [])

    def test_a_full_disk_leaves_no_partial_file(self):
        if os.geteuid() != 0:
            self.fail("mounting a small tmpfs needs root")
        small = os.path.join(self.root, "small")
        os.mkdir(small)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", small], check=True)
        try:
            big = self.make("big3m.bin", os.urandom(3 << 20))
            fits = self.make("fits.txt", b"fits")
            self.offer_uri_list([file_uri(big), file_uri(fits)])
            status, out, err = self.run_tovel(cwd=small)
            self.assertEqual(status, 0)
            self.assertEqual(err, b"Failed to copy '" + os.fsencode(big) + b"': No space left on device (os error 28)\n")
            self.assertTrue(out.endswith(CHECK + b" Copied: fits.txt\n"))
            self.assertEqual(sorted(os.listdir(small)), ["fits.txt"])
        finally:
            subprocess.run(["umount", small], check=True)

    def test_a_file_past_the_size_limit_fails_alone(self):
        need("prlimit")
        big = self.make("m3", os.urandom(3 << 20))
        small = self.make("small.txt", b"small")
        self.offer_uri_list([file_uri(big), file_uri(small)])
        status, out, err = self.run_tovel(prefix=["prlimit", "--fsize=102400"])
        self.assertEqual(status, 0)
        self.assertEqual(err, b"Failed to copy '" + os.fsencode(big) + b"': File too large (os error 27)\n")
        self.assertTrue(out.endswith(b"Copying to: " + os.fsencode(self.work) + b"\n" +
                                     CHECK + b" Copied: small.txt\n"))
        self.assertEqual(self.work_files(), [b"small.txt"])
        self.assert_copy(small, os.path.join(self.work, "small.txt"))

    def test_an_interrupted_run_keeps_only_the_finished_copies(self):
        # 4 GiB whose blocks are reserved but never written: made at once,
        # and copied at the disk's speed, about a second here.
        scratch = self.scratch()
        big = os.path.join(scratch, "big.bin")
        subprocess.run(["fallocate", "-l", "4G", big], check=True)
        # The copies go to the disk too: gigabytes may be written before a
        # signal comes.
        self.work = os.path.join(scratch, "work")
        os.mkdir(self.work)
        first = self.make("first.txt", b"first")
        last = self.make("last.txt", b"last")
        self.offer_uri_list([file_uri(first), file_uri(big), file_uri(last)])
        reactions = []
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                for name in os.listdir(self.work):
                    os.unlink(os.path.join(self.work, name))
                tovel = self.start_tovel()
                self.wait_until_midway(tovel.pid, big, 256 << 20)
                sent = time.monotonic()
                tovel.send_signal(sig)
                out, err = tovel.communicate(timeout=20)
                reactions.append(time.monotonic() - sent)
                # Ended by the signal itself: a shell shows 128 + its number.
                self.assertEqual(tovel.returncode, -sig)
                self.assertEqual(self.work_files(), [b"first.txt"])
                self.assert_copy(first, os.path.join(self.work, "first.txt"))
                if sig != signal.SIGKILL:
                    self.assertEqual(err, b"")
                    self.assertTrue(out.endswith(b"Copying to: " + os.fsencode(self.work) + b"\n" +
                                                 CHECK + b" Copied: first.txt\n"))
                self.assertLess(reactions[-1], 2.0)
        print(f"\ninterrupted 4 GiB copies ended {', '.join(f'{r * 1000:.1f}' for r in reactions)} ms "
              "after the signal", file=sys.stderr)

    def wait_until_midway(self, pid, source, at_least):
        """Until the process holds a file without a name in the folder and
        has read at least so many bytes of the source: the copy is midway."""
        prefix = os.path.join(self.work, "#")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            unnamed = read = False
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    target = os.readlink(f"/proc/{pid}/fd/{fd}")
                    if target.startswith(prefix) and target.endswith(" (deleted)"):
                        unnamed = True
                    elif target == source:
                        with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                            read = int(info.readline().split()[1]) >= at_least
                except OSError:
                    continue
            if unnamed and read:
                return
            time.sleep(0.001)
        self.fail("the copy did not get under way")

    def test_twenty_runs_at_once_into_one_folder(self):
        sources = [self.make(f"f{n:02d}.txt", os.urandom(4096 + n)) for n in range(100)]
        self.offer_uri_list([file_uri(f) for f in sources])
        runs = [self.start_tovel() for _ in range(20)]
        results = [run.communicate(timeout=60) + (run.returncode,) for run in runs]
        for out, err, status in results:
            self.assertEqual((status, err), (0, b""))
            self.assertEqual(out.count(CHECK + b" Copied: "), 100)
        self.assertEqual(len(self.work_files()), 2000)
        for n, source in enumerate(sources):
            for name in [f"f{n:02d}.txt"] + [f"f{n:02d}_{k}.txt" for k in range(1, 20)]:
                self.assert_copy(source, os.path.join(self.work, name))

    def test_a_fat_file_system_takes_the_exclusive_create(self):
        fat = self.mount_fat(1)
        big = self.make("big.bin", os.urandom(3 << 20))
        taken = self.make("a.txt", b"new a")
        fits = self.make("fits.txt", b"fits")
        with open(os.path.join(fat, "a.txt"), "wb") as f:
            f.write(b"old a")
        self.offer_uri_list([file_uri(big), file_uri(taken), file_uri(fits)])
        status, out, err = self.run_tovel(cwd=fat)
        self.assertEqual(status, 0)
        # fusefat says EPERM for a full file system.
        self.assertEqual(err, b"Failed to copy '" + os.fsencode(big) + b"': Operation not permitted (os error 1)\n")
        self.assertTrue(out.endswith(CHECK + b" Copied: a.txt\n" + CHECK + b" Copied: fits.txt\n"))
        self.assertEqual(sorted(os.listdir(fat)), ["a.txt", "a_1.txt", "fits.txt"])
        self.assertEqual(self.read(os.path.join(fat, "a.txt")), b"old a")
        self.assertEqual(self.read(os.path.join(fat, "a_1.txt")), b"new a")
        self.assertEqual(self.read(os.path.join(fat, "fits.txt")), b"fits")

    def test_an_interrupted_copy_onto_fat_is_removed(self):
        fat = self.mount_fat(64)
        first = self.make("first.txt", b"first")
        # fusefat writes about 10 MB/s here: seconds for this one.
        big = self.make("big.bin", os.urandom(32 << 20))
        self.offer_uri_list([file_uri(first), file_uri(big)])
        tovel = self.start_tovel(cwd=fat)
        deadline = time.monotonic() + 10
        while "big.bin" not in os.listdir(fat) and time.monotonic() < deadline:
            time.sleep(0.005)
        self.assertIn("big.bin", os.listdir(fat), "the copy did not begin")
        tovel.send_signal(signal.SIGTERM)
        out, err = tovel.communicate(timeout=20)
        self.assertEqual(tovel.returncode, -signal.SIGTERM)
        self.assertEqual(err, b"")
        self.assertTrue(out.endswith(CHECK + b" Copied: first.txt\n"))
        self.assertEqual(os.listdir(fat), ["first.txt"])

    def test_a_reader_that_has_gone_stops_the_run(self):
        files = [self.make(f"f{n}.txt", b"x") for n in range(3)]
        self.offer_uri_list([file_uri(f) for f in files])
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            status, out, err = self.run_tovel(stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual(status, 101)
        self.assertEqual(err, b"failed printing to stdout: Broken pipe (os error 32)\n")
        self.assertEqual(self.work_files(), [])

    def test_closed_standard_output(self):
        files = [self.make(f"f{n}.txt", b"data %d" % n) for n in range(3)]
        self.offer_uri_list([file_uri(f) for f in files])
        # Started with descriptor 1 closed: no copy may take its number.
        done = subprocess.run(f'exec "{TOVEL}" >&-', shell=True, env=self.env, cwd=self.work,
                              stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=20)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        for f in files:
            self.assert_copy(f, os.path.join(self.work, os.path.basename(f)))

    def test_arguments_are_answered_or_refused_and_nothing_is_copied(self):
        a = self.make("a.txt", b"a")
        self.offer_uri_list([file_uri(a)])
        try_help = b"Try 'tovel --help' for more information.\n"
        cases = [
            ([b"-x"], 2, None, b"tovel: unrecognized option '-x'\n" + try_help),
            ([b"file"], 2, None, b"tovel: takes no arguments\n" + try_help),
            ([b"--help", b"extra"], 0, b"Usage: tovel\n", b""),
            ([b"-\x1b]0;PWNED\x07\xff"], 2, None,
             b"tovel: unrecognized option '-\\u{1b}]0;PWNED\\u{7}\xef\xbf\xbd'\n" + try_help),
        ]
        for arguments, status, first_line, err in cases:
            with self.subTest(arguments=arguments):
                got_status, out, got_err = self.run_tovel(arguments=arguments)
                self.assertEqual((got_status, got_err), (status, err))
                if first_line is None:
                    self.assertEqual(out, b"")
                else:
                    self.assertTrue(out.startswith(first_line) and out.endswith(b"\n\nSee tovel(1).\n"), out)
                self.assertEqual(self.work_files(), [])

        status, out, err = self.run_tovel(arguments=[b"--version"])
        self.assertEqual((status, out.split(b"\n")[0], err), (0, b"tovel " + VERSION, b""))
        # The answer goes through the checked writer: a full disk is no success.
        with open("/dev/full", "wb") as full:
            status, out, err = self.run_tovel(arguments=[b"--help"], stdout=full)
        self.assertEqual((status, err), (101, b"failed printing to stdout: No space left on device (os error 28)\n"))
        self.assertEqual(self.work_files(), [])

        # "--" alone is a run like no argument at all.
        status, out, err = self.run_tovel(arguments=[b"--"])
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.work_files(), [b"a.txt"])

    def test_a_display_reached_over_tcp(self):
        # Not a local socket (an SSH session's forwarded display): libxcb
        # connects it itself, within the same bound.
        display = Display(tcp=True)
        try:
            a = self.make("over tcp.txt", b"by TCP")
            listing = os.path.join(self.root, "list")
            with open(listing, "wb") as f:
                f.write(file_uri(a) + b"\r\n")
            self.env, saved = {**self.env, "DISPLAY": display.name}, self.env
            try:
                self.offer_with_owner("--uri-list", listing)
                status, out, err = self.run_tovel()
            finally:
                self.owner.stop()
                self.owner, self.env = None, saved
        finally:
            display.stop()
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, BANNER + self.listing(os.fsencode(a)) + CHECK + b" Copied: over tcp.txt\n")
        self.assert_copy(a, os.path.join(self.work, "over tcp.txt"))

    def test_a_uri_naming_this_machine_by_its_host_name(self):
        host = subprocess.run(["hostname"], capture_output=True, check=True).stdout.strip()
        self.assertNotIn(host, (b"", b"localhost"))
        a = self.make("here.txt", b"on this machine")
        self.offer_uri_list([b"file://" + host + file_uri(a)[len(b"file://"):]])
        status, out, err = self.run_tovel()
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, BANNER + self.listing(os.fsencode(a)) + CHECK + b" Copied: here.txt\n")
        self.assert_copy(a, os.path.join(self.work, "here.txt"))

    def test_no_display(self):
        env = {"PATH": self.env["PATH"]}
        status, out, err = self.run_tovel(env=env)
        self.assertEqual(status, 0)
        self.assertEqual(out, BANNER + NO_FILE_LIST)
        self.assertEqual(err, b"Cannot read the clipboard: WAYLAND_DISPLAY is not set; DISPLAY is not set\n")

        env["DISPLAY"] = ":9999"
        status, out, err = self.run_tovel(env=env)
        self.assertEqual((status, out), (0, BANNER + NO_FILE_LIST))
        self.assertEqual(err, b'Cannot read the clipboard: WAYLAND_DISPLAY is not set; '
                              b'cannot open the X display ":9999"\n')

    def test_text_only_clipboard(self):
        self.offer_bytes(b"just some text", target="UTF8_STRING")
        status, out, err = self.run_tovel()
        self.assertEqual((status, out, err), (0, BANNER + NO_FILE_LIST, b""))

    def test_file_manager_types_and_a_list_of_5000_files_by_incr(self):
        names = [f"file {n:04d} \u00e9.txt" for n in range(5000)]
        for n, name in enumerate(names):
            self.make(name, b"%d" % n)
        # The uri list is taken: GNOME's type and the text name one file.
        uris = os.path.join(self.root, "uris")
        with open(uris, "wb") as f:
            f.write(b"".join(file_uri(os.path.join(self.src, n)) + b"\r\n" for n in names))
        other = os.path.join(self.root, "other")
        with open(other, "wb") as f:
            f.write(b"copy\n" + file_uri(os.path.join(self.src, names[0])))
        self.offer_with_owner("--gnome", other, "--uri-list", uris, "--text", other)

        status, out, err = self.run_tovel(timeout=60)
        self.assertEqual((status, err), (0, b""))
        self.assertIn(b"Found 5000 file(s) in clipboard:\n", out)
        self.assertEqual(out.count(CHECK + b" Copied: "), 5000)
        self.assertEqual(len(self.work_files()), 5000)
        self.assert_copy(os.path.join(self.src, names[4999]), os.path.join(self.work, names[4999]))

    def test_a_refused_uri_list_is_passed_over_for_gnomes_type(self):
        # An owner that lists text/uri-list first but refuses it.
        a = self.make("gnome.txt", b"by GNOME's type")
        gnome = os.path.join(self.root, "gnome")
        with open(gnome, "wb") as f:
            f.write(b"copy\n" + file_uri(a))
        self.offer_with_owner("--refuse-uri-list", "--gnome", gnome)
        status, out, err = self.run_tovel()
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(out.endswith(CHECK + b" Copied: gnome.txt\n"), out)
        self.assert_copy(a, os.path.join(self.work, "gnome.txt"))

    def test_an_owner_that_never_answers(self):
        a = self.make("a.txt", b"a")
        listing = os.path.join(self.root, "list")
        with open(listing, "wb") as f:
            f.write(file_uri(a) + b"\r\n")
        self.offer_with_owner("--uri-list", listing, "--never-answer")
        start = time.monotonic()
        status, out, err = self.run_tovel()
        self.assertLess(time.monotonic() - start, 3.0)
        self.assertEqual((status, out), (0, BANNER + NO_FILE_LIST))
        self.assertEqual(err, b"Cannot read the clipboard: the clipboard's owner did not answer within 1 second\n")


class HostileOwners(unittest.TestCase):
    """Owners and servers that never finish, each against the real tovel
    under a memory limit, all at once: every run ends within the read's
    bound as for a clipboard that cannot be read, with one cause line, and
    creates nothing."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tovel-hostile-")
        self.displays, self.owners, self.held = [], [], []

    def tearDown(self):
        for owner in self.owners:
            owner.stop()
        for display in self.displays:
            os.kill(display.process.pid, signal.SIGCONT)
            display.stop()
        for held in self.held:
            held()
        shutil.rmtree(self.root)

    def display(self, tcp=False):
        display = Display(tcp)
        self.displays.append(display)
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display.name}

    def owned_display(self, *args):
        """A display of its own whose clipboard x11_owner holds."""
        env = self.display()
        owner = Owner(env, [OWNER, *args])
        self.owners.append(owner)
        self.assertEqual(owner.process.stdout.readline(), b"ready\n")
        return env

    def stopped_display(self):
        env = self.display()
        os.kill(self.displays[-1].process.pid, signal.SIGSTOP)
        return env

    def silent_socket(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "DISPLAY": silent_local_display(range(7300, 7400), self.held.append)}

    def silent_tcp_server(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "DISPLAY": silent_tcp_display(range(7300, 7400), self.held.append)}

    def test_every_read_ends_within_its_bound(self):
        need("prlimit")
        # 1 MiB of list, so that each piece is whole.
        listing = os.path.join(self.root, "list")
        with open(listing, "wb") as f:
            f.write(b"".join(b"file:///d/%07d.txt\r\n" % n for n in range(1 << 20 >> 5))[: 1 << 20])
        too_much = b"the clipboard's owner sent more than 64 MiB"
        too_slow = b"the clipboard's owner did not finish within 10 seconds"
        cases = [
            ("endless INCR, fast", self.owned_display("--uri-list", listing, "--endless"), too_much, 0, 9),
            ("endless INCR, 256 KiB every 0.5 s",
             self.owned_display("--uri-list", listing, "--endless", "--interval", "500"), too_slow, 9.8, 11),
            ("endless TARGETS", self.owned_display("--uri-list", listing, "--endless-targets"), too_much, 0, 9),
            # Each piece well within the wait for it (1 s), on a busy
            # machine too; the whole never done.
            ("14 bytes every 0.5 s",
             self.owned_display("--uri-list", listing, "--endless", "--chunk", "14", "--interval", "500"),
             too_slow, 9.8, 11),
        ]
        for name, env in [("silent socket", self.silent_socket()), ("stopped X server", self.stopped_display()),
                          ("silent TCP server", self.silent_tcp_server())]:
            cases.append((name, env, b'the X display "%s" did not answer within 1 second' % env["DISPLAY"].encode(),
                          0.95, 2))

        runs = []
        for name, env, cause, at_least, at_most in cases:
            work = tempfile.mkdtemp(dir=self.root)
            stats = work + ".stats"
            process = subprocess.Popen(
                ["prlimit", f"--as={MEMORY_LIMIT}", "/usr/bin/time", "-o", stats, "-f", "%M %e", TOVEL],
                env=env, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            runs.append((name, cause, at_least, at_most, work, stats, process))
        for name, cause, at_least, at_most, work, stats, process in runs:
            with self.subTest(name):
                out, err = process.communicate(timeout=30)
                with open(stats) as f:
                    peak_kib, seconds = f.read().split()[-2:]
                print(f"{name}: {seconds} s, peak RSS {int(peak_kib) >> 10} MiB", file=sys.stderr)
                self.assertEqual((process.returncode, out), (0, BANNER + NO_FILE_LIST))
                self.assertEqual(err, b"Cannot read the clipboard: " + cause + b"\n")
                self.assertGreaterEqual(float(seconds), at_least)
                self.assertLessEqual(float(seconds), at_most)
                self.assertLess(int(peak_kib), PEAK_RSS_KIB)
                self.assertEqual(os.listdir(work), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
