#!/usr/bin/env python3
"""The real tovel's read of the clipboard against what the process inherits
and what its inputs hold: a signal mask, actions, an interval timer and a
pending-signal limit of 0 left by the parent, a host name whose lookup never ends, authority files that are no
regular file or too long, controls in the names of displays, and lists at the
64 MiB bound, the largest of them under a memory measure.

Usage: read_bounds_test.py <tovel> <x11_owner> <the project's version> <scratch folder> [test...]
Needs Xvfb, prlimit, unshare and root (a mount namespace for a resolver of the
test's own). Anything missing fails the test.
"""
import errno
import os
import resource
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_test import (BANNER, CHECK, MEMORY_LIMIT, NO_FILE_LIST, OWNER, PEAK_RSS_KIB, TOVEL, Display,  # noqa: E402
                      Owner, file_uri, need, silent_local_display, silent_tcp_display)

LIST_BOUND = 64 << 20
TOO_MUCH = b"Cannot read the clipboard: the clipboard's owner sent more than 64 MiB\n"
PATH = os.environ.get("PATH", "/usr/bin:/bin")
HOST = socket.gethostname().encode()


def run(env, cwd, preexec=None, timeout=30, prefix=()):
    """tovel to its end: (status, stdout, stderr, seconds)."""
    start = time.monotonic()
    done = subprocess.run([*prefix, TOVEL], env=env, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          preexec_fn=preexec, timeout=timeout)
    return done.returncode, done.stdout, done.stderr, time.monotonic() - start


def authority_record(address, number, cookie, family=256, name=b"MIT-MAGIC-COOKIE-1"):
    """One record of an X authority file, as xauth writes it."""
    out = struct.pack(">H", family)
    for field in (address, number, name, cookie):
        out += struct.pack(">H", len(field)) + field
    return out


class Listening:
    """Sockets at which nobody ever answers, held until the test ends."""

    def __init__(self, test):
        self.test = test

    def local_display(self):
        return silent_local_display(range(7400, 7500), self.test.addCleanup)

    def tcp_display(self):
        return silent_tcp_display(range(7400, 7500), self.test.addCleanup)


def block(*signals):
    return lambda: signal.pthread_sigmask(signal.SIG_BLOCK, signals)


def no_pending_signal(then=lambda: None):
    """As `ulimit -i 0` leaves a process: no POSIX timer can be made."""
    def set_up():
        resource.setrlimit(resource.RLIMIT_SIGPENDING, (0, 0))
        then()
    return set_up


def thread_masks(process, until):
    """The signal mask of each thread but the main one, looked at until the
    process ends or `until` (monotonic) passes: {task: SigBlk}."""
    masks = {}
    while process.poll() is None and time.monotonic() < until:
        try:
            for task in os.listdir(f"/proc/{process.pid}/task"):
                if int(task) != process.pid:
                    with open(f"/proc/{process.pid}/task/{task}/status") as f:
                        masks[task] = next(int(line.split()[1], 16) for line in f if line.startswith("SigBlk:"))
        except (OSError, StopIteration):
            pass
        time.sleep(0.005)
    return masks


STOPS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGALRM,
         signal.SIGRTMIN, signal.SIGRTMAX)


def ignore(*signals):
    def set_up():
        for s in signals:
            try:
                signal.signal(s, signal.SIG_IGN)
            except (OSError, ValueError):
                pass  # SIGKILL, SIGSTOP
    return set_up


class WhatTheProcessInherits(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tovel-inherits-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.root], check=True)

    def test_a_silent_server_ends_the_read_whatever_signals_the_parent_left(self):
        listening = Listening(self)
        everything = signal.valid_signals()
        cases = [
            ("SIGALRM blocked", block(signal.SIGALRM)),
            ("SIGALRM ignored", ignore(signal.SIGALRM)),
            ("every signal blocked", block(*everything)),
            ("every signal ignored", ignore(*everything)),
            # No timer of the setup's own: its thread keeps the deadline.
            ("no pending signal allowed", no_pending_signal()),
            ("every signal blocked, no pending signal allowed", no_pending_signal(block(*everything))),
        ]
        for display in (listening.local_display(), listening.tcp_display()):
            for name, preexec in cases:
                with self.subTest(display=display, parent=name):
                    status, out, err, seconds = run({"PATH": PATH, "DISPLAY": display}, self.root, preexec)
                    self.assertEqual((status, out), (0, BANNER + NO_FILE_LIST))
                    self.assertEqual(err, b'Cannot read the clipboard: the X display "%s" did not answer within '
                                          b'1 second\n' % display.encode())
                    self.assertGreaterEqual(seconds, 0.95)
                    self.assertLess(seconds, 2.0)

    def test_without_a_pending_signal_the_setup_is_kept_by_a_thread_that_blocks_every_signal(self):
        # A server that never answers the setup: the one thread besides the
        # main one lives until the deadline, blocking every stop.
        display = Listening(self).local_display()
        start = time.monotonic()
        tovel = subprocess.Popen([TOVEL], env={"PATH": PATH, "DISPLAY": display}, cwd=self.root,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 preexec_fn=no_pending_signal())
        masks = thread_masks(tovel, start + 5)
        out, err = tovel.communicate(timeout=10)
        self.assertEqual((tovel.returncode, out), (0, BANNER + NO_FILE_LIST))
        self.assertEqual(err, b'Cannot read the clipboard: the X display "%s" did not answer within 1 second\n' %
                         display.encode())
        self.assertEqual(len(masks), 1, "not one thread keeping the deadline")
        mask = next(iter(masks.values()))
        for s in STOPS:
            self.assertTrue(mask >> (s - 1) & 1, f"the setup's thread does not block {s}: {mask:016x}")

    def test_without_a_pending_signal_the_clipboard_is_read_and_copied(self):
        display = Display()
        self.addCleanup(display.stop)
        env = {"PATH": PATH, "DISPLAY": display.name}
        source = os.path.join(self.root, "limited.txt")
        with open(source, "wb") as f:
            f.write(b"no timer")
        listing = os.path.join(self.root, "list")
        with open(listing, "wb") as f:
            f.write(file_uri(source) + b"\r\n")
        owner = Owner(env, [OWNER, "--uri-list", listing])
        self.addCleanup(owner.stop)
        self.assertEqual(owner.process.stdout.readline(), b"ready\n")
        for name, preexec in [("no pending signal allowed", no_pending_signal()),
                              ("every signal blocked, too", no_pending_signal(block(*signal.valid_signals())))]:
            with self.subTest(parent=name):
                work = tempfile.mkdtemp(dir=self.root)
                status, out, err, _ = run(env, work, preexec)
                self.assertEqual((status, err), (0, b""))
                self.assertTrue(out.endswith(CHECK + b" Copied: limited.txt\n"), out)
                with open(os.path.join(work, "limited.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"no timer")

    def test_an_interval_timer_of_the_parent_runs_on_through_the_read(self):
        # An owner that takes ten seconds; the parent's timer, set before
        # exec, ends the run with SIGALRM when it was set to: the read
        # neither cancels nor moves it.
        display = Display()
        self.addCleanup(display.stop)
        env = {"PATH": PATH, "DISPLAY": display.name}
        listing = os.path.join(self.root, "list")
        with open(listing, "wb") as f:
            f.write(b"".join(b"file:///d/%07d.txt\r\n" % n for n in range(1 << 15)))
        owner = Owner(env, [OWNER, "--uri-list", listing, "--endless", "--interval", "500"])
        self.addCleanup(owner.stop)
        self.assertEqual(owner.process.stdout.readline(), b"ready\n")
        status, out, err, seconds = run(env, self.root, lambda: signal.setitimer(signal.ITIMER_REAL, 1.5, 1.5))
        self.assertEqual(status, -signal.SIGALRM, err)
        self.assertGreaterEqual(seconds, 1.45)
        self.assertLess(seconds, 2.5)

    def test_a_display_on_a_host_named_by_its_name(self):
        # As an SSH session's forwarded display is named: looked up, then
        # connected over TCP.
        display = Display(tcp=True)
        self.addCleanup(display.stop)
        env = {"PATH": PATH, "DISPLAY": "localhost" + display.name[display.name.index(":"):]}
        source = os.path.join(self.root, "named.txt")
        with open(source, "wb") as f:
            f.write(b"by name")
        listing = os.path.join(self.root, "list")
        with open(listing, "wb") as f:
            f.write(file_uri(source) + b"\r\n")
        owner = Owner({**env, "DISPLAY": display.name}, [OWNER, "--uri-list", listing])
        self.addCleanup(owner.stop)
        self.assertEqual(owner.process.stdout.readline(), b"ready\n")
        work = tempfile.mkdtemp(dir=self.root)
        status, out, err, _ = run(env, work)
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(out.endswith(CHECK + b" Copied: named.txt\n"), out)
        with open(os.path.join(work, "named.txt"), "rb") as f:
            self.assertEqual(f.read(), b"by name")

    def test_a_host_name_whose_lookup_never_ends(self):
        # A resolver that never answers, in a mount namespace of the run's
        # own. The lookup is left behind at the deadline, in a thread that
        # blocks every signal, so that none meant for the process reaches it.
        if os.geteuid() != 0:
            self.fail("a mount namespace needs root")
        need("unshare")
        resolver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(resolver.close)
        # A loopback address of its own: another suite may run this test at
        # the same time.
        for host in range(1, 255):
            address = f"127.0.77.{host}"
            try:
                resolver.bind((address, 53))
                break
            except OSError as e:
                if e.errno != errno.EADDRINUSE:
                    raise
        else:
            self.fail("no loopback address free for the resolver")
        resolv_conf, nsswitch_conf = os.path.join(self.root, "resolv.conf"), os.path.join(self.root, "nsswitch.conf")
        with open(resolv_conf, "w") as f:
            f.write(f"nameserver {address}\noptions timeout:5 attempts:2\n")
        with open(nsswitch_conf, "w") as f:
            f.write("hosts: dns\n")
        display = "tovel-test.invalid:0"
        start = time.monotonic()
        tovel = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             'mount --bind "$1" /etc/resolv.conf && mount --bind "$2" /etc/nsswitch.conf && exec "$3"', "sh",
             resolv_conf, nsswitch_conf, TOVEL],
            env={"PATH": PATH, "DISPLAY": display}, cwd=self.root, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        masks = thread_masks(tovel, start + 5)
        out, err = tovel.communicate(timeout=10)
        seconds = time.monotonic() - start
        self.assertEqual((tovel.returncode, out), (0, BANNER + NO_FILE_LIST))
        self.assertEqual(err, b'Cannot read the clipboard: the X display "%s" did not answer within 1 second\n' %
                         display.encode())
        self.assertLess(seconds, 2.0)
        self.assertTrue(resolver.recv(512, socket.MSG_DONTWAIT), "the name was never asked for")
        self.assertEqual(len(masks), 1, "not one lookup thread")
        mask = next(iter(masks.values()))
        for s in STOPS:
            self.assertTrue(mask >> (s - 1) & 1, f"the lookup thread does not block {s}: {mask:016x}")


class AuthorityFiles(unittest.TestCase):
    """An X server that lets in only the cookie of its authority file."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tovel-authority-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.root], check=True)
        self.cookie = os.urandom(16)
        server_file = os.path.join(self.root, "server-authority")
        with open(server_file, "wb") as f:
            f.write(authority_record(b"server", b"0", self.cookie))
        need("Xvfb")
        read_end, write_end = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
                                   "-auth", server_file], pass_fds=[write_end], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (server.terminate(), server.wait()))
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.number = f.readline().strip().encode()
        self.assertTrue(self.number, "Xvfb did not start")
        self.display = b":" + self.number
        self.good = os.path.join(self.root, "good")
        with open(self.good, "wb") as f:
            f.write(authority_record(HOST, self.number, self.cookie))

        self.source = os.path.join(self.root, "a.txt")
        with open(self.source, "wb") as f:
            f.write(b"let in")
        listing = os.path.join(self.root, "list")
        with open(listing, "wb") as f:
            f.write(file_uri(self.source) + b"\r\n")
        owner = Owner(self.env(self.good), [OWNER, "--uri-list", listing])
        self.addCleanup(owner.stop)
        self.assertEqual(owner.process.stdout.readline(), b"ready\n")

    def env(self, authority=None, home=None):
        env = {"PATH": PATH, "DISPLAY": self.display.decode()}
        if authority is not None:
            env["XAUTHORITY"] = authority
        if home is not None:
            env["HOME"] = home
        return env

    def filler(self, size):
        """Records of other displays, exactly `size` bytes of them."""
        out = b""
        while size - len(out) > 70000:
            out += authority_record(b"elsewhere", b"99", b"x" * 60000)
        return out + authority_record(b"elsewhere", b"99", b"x" * (size - len(out) - 39))

    def test_the_cookie_read_only_from_a_regular_file_and_only_its_first_mib(self):
        good = authority_record(HOST, self.number, self.cookie)
        as_home = os.path.join(self.root, "home")
        os.mkdir(as_home)
        with open(os.path.join(as_home, ".Xauthority"), "wb") as f:
            f.write(good)
        # The last byte of the cookie's record at the end of the first MiB,
        # then one byte past it.
        at_the_bound, past_it = os.path.join(self.root, "at"), os.path.join(self.root, "past")
        with open(at_the_bound, "wb") as f:
            f.write(self.filler((1 << 20) - len(good)) + good + b"\0" * 1000)
        with open(past_it, "wb") as f:
            f.write(self.filler((1 << 20) - len(good) + 1) + good)
        self.assertEqual(len(self.filler(12345)), 12345)
        fifo, fifo_with_writer = os.path.join(self.root, "fifo"), os.path.join(self.root, "fifo-with-writer")
        os.mkfifo(fifo)
        os.mkfifo(fifo_with_writer)
        # Opening this FIFO would let its writer go on.
        writer = subprocess.Popen(["sh", "-c", 'printf x > "$0"', fifo_with_writer])
        self.addCleanup(lambda: (writer.kill(), writer.wait()))

        copied = BANNER + b"Found 1 file(s) in clipboard:\n  - " + os.fsencode(self.source) + b"\n"
        refused = (b'Cannot read the clipboard: WAYLAND_DISPLAY is not set; cannot open the X display "%s": '
                   b'Authorization required, but no authorization protocol specified\n' % self.display)
        cases = [
            ("XAUTHORITY", self.env(self.good), copied, b""),
            ("HOME's .Xauthority", self.env(home=as_home), copied, b""),
            ("an empty XAUTHORITY", self.env("", as_home), BANNER + NO_FILE_LIST, refused),
            ("the cookie ending at 1 MiB", self.env(at_the_bound), copied, b""),
            ("the cookie past 1 MiB", self.env(past_it), BANNER + NO_FILE_LIST, refused),
            ("/dev/zero", self.env("/dev/zero"), BANNER + NO_FILE_LIST, refused),
            ("a FIFO", self.env(fifo), BANNER + NO_FILE_LIST, refused),
            ("a FIFO with a writer", self.env(fifo_with_writer), BANNER + NO_FILE_LIST, refused),
            ("a folder", self.env(self.root), BANNER + NO_FILE_LIST, refused),
            ("nothing", self.env(os.path.join(self.root, "none")), BANNER + NO_FILE_LIST, refused),
        ]
        for name, env, out_starts, err in cases:
            with self.subTest(name):
                work = tempfile.mkdtemp(dir=self.root)
                status, out, got_err, seconds = run(env, work)
                self.assertEqual((status, got_err), (0, err))
                self.assertTrue(out.startswith(out_starts), out)
                self.assertLess(seconds, 1.0)
                self.assertEqual(os.listdir(work), ["a.txt"] if out_starts == copied else [])
        time.sleep(0.1)
        self.assertIsNone(writer.poll(), "the FIFO's writer was let go")


class NamesOfDisplays(unittest.TestCase):
    def test_controls_in_the_names_of_displays_and_sockets_are_shown_as_escapes(self):
        root = tempfile.mkdtemp(prefix="tovel-names-")
        self.addCleanup(subprocess.run, ["rm", "-rf", root], check=True)
        wayland = "w\x1b[2J\x07\n"
        shown = b"w\\u{1b}[2J\\u{7}\\u{a}"
        cases = [
            ({"DISPLAY": ":1\x1b]0;PWNED\x07\n"},
             b'Cannot read the clipboard: WAYLAND_DISPLAY is not set; '
             b'cannot open the X display ":1\\u{1b}]0;PWNED\\u{7}\\u{a}"\n'),
            ({"WAYLAND_DISPLAY": wayland, "XDG_RUNTIME_DIR": root},
             b'Cannot read the clipboard: cannot connect to the Wayland compositor "' + shown +
             b'"; DISPLAY is not set\n'),
            ({"WAYLAND_DISPLAY": wayland, "WAYLAND_SOCKET": "3\x1b[1m\n"},
             b'Cannot read the clipboard: cannot connect to the Wayland compositor of WAYLAND_SOCKET '
             b'"3\\u{1b}[1m\\u{a}"; DISPLAY is not set\n'),
            # Descriptor 1, a pipe here (a terminal elsewhere), is no socket:
            # it is never sent the protocol's bytes.
            ({"WAYLAND_DISPLAY": "w", "WAYLAND_SOCKET": "1"},
             b'Cannot read the clipboard: cannot connect to the Wayland compositor of WAYLAND_SOCKET "1"; '
             b'DISPLAY is not set\n'),
        ]
        for variables, err in cases:
            with self.subTest(variables):
                status, out, got_err, _ = run({"PATH": PATH, **variables}, root)
                self.assertEqual((status, out, got_err), (0, BANNER + NO_FILE_LIST, err))


    def test_the_reason_a_server_gives_for_refusing_is_shown_as_a_name_is(self):
        # A server that refuses every connection with a reason of its own.
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]
        reason = b"\x1b]0;PWNED\x07\x1b[2Jgo away\n"

        def refuse():
            connection, _ = listener.accept()
            with connection:
                connection.recv(4096)
                padded = reason + b"\0" * (-len(reason) % 4)
                connection.sendall(struct.pack("<BBHHH", 0, len(reason), 11, 0, len(padded) // 4) + padded)
                connection.recv(4096)
        server = threading.Thread(target=refuse)
        server.start()
        root = tempfile.mkdtemp(prefix="tovel-names-")
        self.addCleanup(subprocess.run, ["rm", "-rf", root], check=True)
        display = f"127.0.0.1:{port - 6000}"
        status, out, err, _ = run({"PATH": PATH, "DISPLAY": display}, root)
        server.join(timeout=5)
        self.assertEqual((status, out), (0, BANNER + NO_FILE_LIST))
        self.assertEqual(err, b'Cannot read the clipboard: WAYLAND_DISPLAY is not set; cannot open the X display '
                              b'"%s": \\u{1b}]0;PWNED\\u{7}\\u{1b}[2Jgo away\n' % display.encode())


class ListsAtTheBound(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tovel-bound-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.root], check=True)
        self.env = {"PATH": PATH, "DISPLAY": self.display.name}

    def offer(self, listing, *how):
        owner = Owner(self.env, [OWNER, "--uri-list", listing, *how])
        self.addCleanup(owner.stop)
        self.assertEqual(owner.process.stdout.readline(), b"ready\n")
        return owner

    def test_a_list_of_exactly_64_mib_is_read_and_one_byte_more_is_not(self):
        source = os.path.join(self.root, "a.txt")
        with open(source, "wb") as f:
            f.write(b"at the bound")
        entry = file_uri(source) + b"\r\n"
        for extra in (0, 1):
            listing = os.path.join(self.root, f"list{extra}")
            with open(listing, "wb") as f:
                f.write(entry + b"#" + b"." * (LIST_BOUND + extra - len(entry) - 3) + b"\r\n")
            self.assertEqual(os.path.getsize(listing), LIST_BOUND + extra)
            for how in ((), ("--one-property",)):
                with self.subTest(bytes=LIST_BOUND + extra, how=how or "INCR"):
                    owner = self.offer(listing, *how)
                    work = tempfile.mkdtemp(dir=self.root)
                    status, out, err, _ = run(self.env, work)
                    owner.stop()
                    self.assertEqual(status, 0)
                    if extra:
                        self.assertEqual((out, err), (BANNER + NO_FILE_LIST, TOO_MUCH))
                        self.assertEqual(os.listdir(work), [])
                    else:
                        self.assertEqual(err, b"")
                        self.assertTrue(out.endswith(CHECK + b" Copied: a.txt\n"), out[-200:])
                        self.assertEqual(os.listdir(work), ["a.txt"])

    def test_64_mib_of_entries_of_one_byte_within_256_mib(self):
        # Two bytes a line, the most entries a list can have: 33,552,384 in
        # 4 KiB less than the bound, each refused as no local file, the whole
        # run under a memory limit.
        need("prlimit")
        count = (LIST_BOUND - 4096) // 2
        listing = os.path.join(self.root, "list")
        with open(listing, "wb") as f:
            f.write(b"x\n" * count)
        owner = Owner(self.env, [OWNER, "--gnome", listing])
        self.addCleanup(owner.stop)
        self.assertEqual(owner.process.stdout.readline(), b"ready\n")
        stats = os.path.join(self.root, "stats")
        work = tempfile.mkdtemp(dir=self.root)
        tovel = subprocess.Popen(
            ["prlimit", f"--as={MEMORY_LIMIT}", "/usr/bin/time", "-o", stats, "-f", "%M %e", TOVEL],
            env=self.env, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Both streams read as they come, and only counted: each line of
        # each is known.
        seen = {}

        def take(name, stream, head):
            first, size = b"", 0
            while piece := stream.read(1 << 20):
                if len(first) < head:
                    first += piece[:head - len(first)]
                size += len(piece)
            seen[name] = (first, size)
        readers = [threading.Thread(target=take, args=("out", tovel.stdout, 200)),
                   threading.Thread(target=take, args=("err", tovel.stderr, 200))]
        for reader in readers:
            reader.start()
        for reader in readers:
            reader.join(timeout=280)
        tovel.wait(timeout=10)
        tovel.stdout.close()
        tovel.stderr.close()
        with open(stats) as f:
            peak_kib, seconds = f.read().split()[-2:]
        print(f"\n{count} entries: {seconds} s, peak RSS {int(peak_kib) >> 10} MiB", file=sys.stderr)
        self.assertEqual(tovel.returncode, 0)
        found = BANNER + b"Found %d file(s) in clipboard:\n" % count
        self.assertEqual(seen["out"], ((found + b"  - x\n" * 100)[:200],
                                       len(found) + 6 * count + len(b"\nCopying to: \n") + len(os.fsencode(work))))
        failed = b"Failed to copy 'x': Not a local file\n"
        self.assertEqual(seen["err"], ((failed * 10)[:200], len(failed) * count))
        self.assertLess(int(peak_kib), PEAK_RSS_KIB)


if __name__ == "__main__":
    for tool in ("Xvfb", "prlimit"):
        need(tool)
    # Any further arguments name the tests to run.
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
