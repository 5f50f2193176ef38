#!/usr/bin/env python3
"""The real tovel's copies where the world is not kind: files whose size
lies or that change meanwhile, stops while the run waits, signals its parent
ignored, names swapped under it, links refused; and a long list copied by
its pipeline of workers, which must show exactly what a run one at a time
shows.

Usage: copy_test.py <tovel> <x11_owner> <the project's version> <scratch folder>
Needs Xvfb, xclip, strace, taskset, setpriv and root (FUSE mounts of a FAT
image, an unprivileged user). Anything missing fails the test.
"""
import ctypes
import fcntl
import os
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import e2e_test
from e2e_test import BANNER, CHECK, NOBODY, file_uri, need

MiB = 1 << 20

# A lease's holder: it takes a write lease on the file and, told that
# another process opens it, lets go or not.
LEASE_HOLDER = r"""
import fcntl, os, signal, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
def broken(signum, frame):
    if sys.argv[2] == "release":
        fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
signal.signal(signal.SIGIO, broken)
fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
print("held", flush=True)
time.sleep(120)
"""

# Swaps two names as fast as it can, until killed.
SWAPPER = r"""
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b = (p.encode() for p in sys.argv[1:3])
print("swapping", flush=True)
while True:
    libc.renameat2(-100, a, -100, b, 2)  # RENAME_EXCHANGE
"""


# Every signal a run catches: those whose default action ends a process and
# that no fault sends, the real-time ones included.
CAUGHT_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
                  signal.SIGALRM, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF, signal.SIGPOLL, signal.SIGPWR,
                  getattr(signal, "SIGSTKFLT", 16), *range(signal.SIGRTMIN, signal.SIGRTMAX + 1))


def pattern(size):
    """Bytes that are never zero, so that a hole read back would show."""
    block = bytes(i * 7 % 250 + 1 for i in range(MiB))
    return (block * (size // MiB + 1))[:size]


class Copies(e2e_test.Harness):
    def memory_folder(self):
        """A fresh folder in memory (tmpfs), whose files a pipeline may
        copy: no disk there seeks."""
        folder = tempfile.mkdtemp(prefix="tovel-copy-", dir="/dev/shm")
        os.chmod(folder, 0o755)
        self.addCleanup(subprocess.run, ["rm", "-rf", folder], check=False)
        return folder

    def start(self, cwd=None, stdout=subprocess.PIPE, prefix=(), preexec=None):
        def prepare():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            if preexec:
                preexec()
        return subprocess.Popen([*prefix, e2e_test.TOVEL], env=self.env, cwd=cwd or self.work,
                                stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                                preexec_fn=prepare)

    def wait_for(self, condition, what, seconds=10):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                self.fail(what)
            time.sleep(0.001)

    def reading_at_least(self, pid, source, at_least):
        """Whether the process has read at least so many bytes of source."""
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                if os.readlink(f"/proc/{pid}/fd/{fd}") == source:
                    with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                        if int(info.readline().split()[1]) >= at_least:
                            return True
        except OSError:
            pass
        return False

    def wchan(self, pid):
        with open(f"/proc/{pid}/wchan") as f:
            return f.read()

    def stop_and_time(self, process, sig):
        sent = time.monotonic()
        process.send_signal(sig)
        out, err = process.communicate(timeout=20)
        return out, err, time.monotonic() - sent

    # --- what a copy holds ---------------------------------------------

    def test_files_whose_size_is_not_what_they_hold(self):
        # sysfs says 4096 bytes in no block; proc says 0.
        sources = ["/sys/kernel/mm/transparent_hugepage/enabled", "/sys/class/net/lo/address", "/proc/version"]
        self.offer_uri_list([file_uri(s) for s in sources])
        status, out, err = self.run_tovel()
        self.assertEqual((status, err), (0, b""))
        for source in sources:
            with self.subTest(source):
                copy = os.path.join(self.work, os.path.basename(source))
                self.assertEqual(self.read(copy), self.read(source))
                self.assertLess(os.path.getsize(copy), 4096)

    def test_a_sparse_source_cut_short_midway(self):
        # 1 GiB of data, then a hole of 512 MiB; cut to 10 MiB while the
        # copy has read more than that.
        folder = self.memory_folder()
        source = os.path.join(folder, "disk.img")
        data = pattern(1 << 30)
        with open(source, "wb") as f:
            f.write(data)
            f.truncate((1 << 30) + (512 << 20))
        self.work = os.path.join(folder, "work")
        os.mkdir(self.work)
        self.offer_uri_list([file_uri(source)])
        tovel = self.start()
        self.wait_for(lambda: self.reading_at_least(tovel.pid, source, 64 * MiB), "the copy did not get under way")
        os.truncate(source, 10 * MiB)
        out, err = tovel.communicate(timeout=60)
        self.assertEqual((tovel.returncode, err), (0, b""))
        copy = os.path.join(self.work, "disk.img")
        size = os.path.getsize(copy)
        # As far as it was read: an exact prefix of what the source held,
        # no longer than its data, never zeros where data was.
        self.assertGreaterEqual(size, 10 * MiB)
        self.assertLessEqual(size, 1 << 30)
        with open(copy, "rb") as f:
            for offset in range(0, size, 64 * MiB):
                piece = f.read(64 * MiB)
                self.assertTrue(piece == data[offset:offset + len(piece)], f"differs at {offset}")
        print(f"\nthe source cut short after {size >> 20} MiB had been copied", file=sys.stderr)

    # --- stops ---------------------------------------------------------

    def big_source(self, size):
        """A file on the disk whose blocks are reserved, copied at the
        disk's speed; and the work folder beside it."""
        scratch = self.scratch()
        big = os.path.join(scratch, "big.bin")
        subprocess.run(["fallocate", "-l", str(size), big], check=True)
        self.work = os.path.join(scratch, "work")
        os.mkdir(self.work)
        return big

    def test_signals_ignored_at_start_stay_ignored(self):
        big = self.big_source(1 << 30)
        last = self.make("last.txt", b"last")
        self.offer_uri_list([file_uri(big), file_uri(last)])
        # nohup ignores SIGHUP; a shell without job control starts a
        # background job with SIGINT and SIGQUIT ignored.
        for ignored in ([signal.SIGHUP], [signal.SIGINT, signal.SIGQUIT]):
            with self.subTest(ignored=[s.name for s in ignored]):
                for name in os.listdir(self.work):
                    os.unlink(os.path.join(self.work, name))

                def ignore(signals=ignored):
                    for s in signals:
                        signal.signal(s, signal.SIG_IGN)
                tovel = self.start(preexec=ignore)
                self.wait_for(lambda: self.reading_at_least(tovel.pid, big, 64 * MiB), "the copy did not begin")
                for s in ignored:
                    tovel.send_signal(s)
                out, err = tovel.communicate(timeout=60)
                self.assertEqual((tovel.returncode, err), (0, b""))
                self.assertTrue(out.endswith(CHECK + b" Copied: big.bin\n" + CHECK + b" Copied: last.txt\n"))
                self.assertEqual(os.path.getsize(os.path.join(self.work, "big.bin")), 1 << 30)

    def test_a_stop_ends_a_run_stalled_on_a_pipe_nobody_reads(self):
        files = [self.make(f"file{n:03d}.txt", b"%d" % n) for n in range(400)]
        self.offer_uri_list([file_uri(f) for f in files])
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
        tovel = self.start(stdout=write_end)
        os.close(write_end)
        # The listing is read; then nobody reads the report lines, and the
        # pipe fills after some hundred of them.
        seen = b""
        while b"Copying to: " not in seen:
            seen += os.read(read_end, 4096)
        self.wait_for(lambda: self.wchan(tovel.pid) in ("pipe_write", "anon_pipe_write"),
                      "the run did not stall on its output")
        _, err, took = self.stop_and_time(tovel, signal.SIGTERM)
        self.assertEqual((tovel.returncode, err), (-signal.SIGTERM, b""))
        self.assertLess(took, 3.0)
        copied = self.work_files()
        self.assertGreater(len(copied), 100)
        self.assertLess(len(copied), 400)
        for name in copied:
            self.assert_copy(os.path.join(self.src, os.fsdecode(name)), os.path.join(self.work, os.fsdecode(name)))

    def hold_lease(self, path, release):
        holder = subprocess.Popen([sys.executable, "-c", LEASE_HOLDER, path, release], stdout=subprocess.PIPE)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(lambda: holder.poll() is None and (holder.kill(), holder.wait()))
        self.assertEqual(holder.stdout.readline(), b"held\n")
        return holder

    def test_a_lease_is_waited_for_and_a_stop_ends_the_wait(self):
        kept = self.make("kept.txt", b"held by a lease that is never let go")
        self.hold_lease(kept, "keep")
        self.offer_uri_list([file_uri(kept)])
        tovel = self.start()
        self.wait_for(lambda: self.wchan(tovel.pid) == "__break_lease", "the open did not wait for the lease")
        _, err, took = self.stop_and_time(tovel, signal.SIGTERM)
        self.assertEqual((tovel.returncode, err), (-signal.SIGTERM, b""))
        self.assertLess(took, 3.0)
        self.assertEqual(self.work_files(), [])

        # A holder that lets go when told: the copy goes on.
        released = self.make("released.txt", b"held by a lease that is let go on notice")
        self.hold_lease(released, "release")
        self.offer_uri_list([file_uri(released)])
        status, out, err = self.run_tovel()
        self.assertEqual((status, err), (0, b""))
        self.assert_copy(released, os.path.join(self.work, "released.txt"))

    def fat_copy_under_way(self, big, fat=None):
        """tovel copying first.txt, then big onto FAT, once big's copy has
        its name there."""
        fat = fat or self.mount_fat(64)
        first = self.make("first.txt", b"first")
        self.offer_uri_list([file_uri(first), file_uri(big)])
        tovel = self.start(cwd=fat)
        self.wait_for(lambda: "big.bin" in os.listdir(fat), "the copy did not begin")
        return fat, tovel

    def test_every_stop_signal_leaves_nothing_on_fat(self):
        # fusefat writes about 10 MB/s here: seconds for this one, so each
        # signal comes mid-copy, where the copy has its name.
        big = self.make("big.bin", os.urandom(32 * MiB))
        fat = self.mount_fat(64)
        for sig in CAUGHT_SIGNALS:
            with self.subTest(signal=sig):
                _, tovel = self.fat_copy_under_way(big, fat)
                out, err, _ = self.stop_and_time(tovel, sig)
                left = sorted(os.listdir(fat))
                for name in left:
                    os.unlink(os.path.join(fat, name))
                self.assertEqual((tovel.returncode, err), (-sig, b""))
                self.assertTrue(out.endswith(CHECK + b" Copied: first.txt\n"))
                self.assertEqual(left, ["first.txt"])

    def stopped(self, process):
        """Until the process is stopped (SIGSTOP has taken effect)."""
        def state():
            with open(f"/proc/{process.pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0]
        self.wait_for(lambda: state() == "T", "the process did not stop")

    def test_a_second_stop_ends_the_run_at_once_and_still_leaves_nothing(self):
        big = self.make("big.bin", os.urandom(32 * MiB))
        fat, tovel = self.fat_copy_under_way(big)
        # Both come while it is stopped, and are taken one after the other
        # (the lower number first): the first is noted, the second ends it.
        tovel.send_signal(signal.SIGSTOP)
        tovel.send_signal(signal.SIGUSR1)
        tovel.send_signal(signal.SIGTERM)
        tovel.send_signal(signal.SIGCONT)
        tovel.communicate(timeout=20)
        self.assertEqual(tovel.returncode, -signal.SIGTERM)
        self.assertEqual(os.listdir(fat), ["first.txt"])

    def test_a_second_stop_leaves_another_file_on_the_copys_name(self):
        # While the run is stopped, its unfinished copy is moved away and
        # another file takes its name: the second stop removes only the
        # file that is the copy, which is no longer under that name.
        big = self.make("big.bin", os.urandom(32 * MiB))
        fat, tovel = self.fat_copy_under_way(big)
        tovel.send_signal(signal.SIGSTOP)
        self.stopped(tovel)
        os.rename(os.path.join(fat, "big.bin"), os.path.join(fat, "moved.bin"))
        with open(os.path.join(fat, "big.bin"), "wb") as f:
            f.write(b"another file")
        tovel.send_signal(signal.SIGUSR1)
        tovel.send_signal(signal.SIGTERM)
        tovel.send_signal(signal.SIGCONT)
        tovel.communicate(timeout=20)
        self.assertEqual(tovel.returncode, -signal.SIGTERM)
        self.assertEqual(sorted(os.listdir(fat)), ["big.bin", "first.txt", "moved.bin"])
        self.assertEqual(self.read(os.path.join(fat, "big.bin")), b"another file")

    # --- what is opened, and how a copy is named -----------------------

    def test_a_source_swapped_with_a_fifo_never_opens_the_fifo(self):
        source = self.make("swap.txt", b"the regular file")
        fifo = os.path.join(self.src, "fifo")
        os.mkfifo(fifo)
        writer = subprocess.Popen(["sh", "-c", 'echo from-the-writer > "$0"', fifo])
        self.addCleanup(lambda: writer.poll() is None and (writer.kill(), writer.wait()))
        self.wait_for(lambda: self.wchan(writer.pid) == "wait_for_partner", "the writer did not wait")
        self.offer_uri_list([file_uri(source)] * 999)
        swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, source, fifo], stdout=subprocess.PIPE)
        self.addCleanup(swapper.stdout.close)
        self.addCleanup(lambda: swapper.poll() is None and (swapper.kill(), swapper.wait()))
        self.assertEqual(swapper.stdout.readline(), b"swapping\n")
        try:
            status, out, err = self.run_tovel(timeout=60)
        finally:
            swapper.kill()
            swapper.wait()
        self.assertEqual(status, 0)
        copied = out.count(CHECK + b" Copied: swap.txt\n")
        refused = err.count(b"': Not a regular file\n")
        self.assertEqual(copied + refused, 999)
        self.assertEqual(len(self.work_files()), copied)
        for name in self.work_files():
            self.assertEqual(self.read(os.path.join(self.work, os.fsdecode(name))), b"the regular file")
        self.assertIsNone(writer.poll(), "the FIFO's writer was released")
        self.assertEqual(self.wchan(writer.pid), "wait_for_partner")
        print(f"\n{copied} copies and {refused} FIFOs refused among 999 swapped entries", file=sys.stderr)

    def test_a_copy_that_cannot_be_named_is_made_under_its_name(self):
        need("strace")
        files = [self.make(f"f{n}.txt", b"data %d" % n, mode=0o640) for n in range(3)]
        self.offer_uri_list([file_uri(f) for f in files])
        trace = os.path.join(self.root, "trace")
        status, out, err = self.run_tovel(prefix=["strace", "-f", "-qq", "-o", trace, "-e", "trace=linkat,openat",
                                                  "-e", "inject=linkat:error=ENOENT"])
        self.assertEqual((status, err), (0, b""))
        for f in files:
            self.assert_copy(f, os.path.join(self.work, os.path.basename(f)))
        with open(trace) as t:
            calls = t.read()
        # Tried both ways for the first copy; the later ones go under
        # their names at once.
        self.assertEqual(calls.count("linkat("), 2)
        self.assertEqual(calls.count("O_TMPFILE"), 1)

    def test_a_name_taken_when_the_copy_is_named_costs_no_second_copy(self):
        need("strace")
        source = self.make("a.bin", os.urandom(8 * MiB))
        self.make("a.bin", b"already here", folder=self.work)
        self.offer_uri_list([file_uri(source)])
        trace = os.path.join(self.root, "trace")
        status, out, err = self.run_tovel(prefix=["strace", "-qq", "-o", trace, "-e", "trace=copy_file_range,linkat"])
        self.assertEqual((status, err), (0, b""))
        self.assert_copy(source, os.path.join(self.work, "a_1.bin"))
        with open(trace) as t:
            lines = t.read().splitlines()
        moved = sum(int(line.rsplit("=", 1)[1]) for line in lines if line.startswith("copy_file_range("))
        self.assertEqual(moved, 8 * MiB)
        self.assertEqual([line.split("EEXIST")[0] != line for line in lines if line.startswith("linkat(")],
                         [True, False])

    def test_a_numbered_name_too_long_for_the_folder_fails_before_any_data(self):
        need("strace")
        # 253 bytes: the plain name fits, and is taken; its numbered forms
        # from _10 on are longer than the folder takes.
        name = "n" * 249 + ".txt"
        source = self.make(name, os.urandom(MiB))
        self.make(name, b"taken", folder=self.work)
        for n in range(1, 10):
            self.make("n" * 249 + f"_{n}.txt", b"taken", folder=self.work)
        self.offer_uri_list([file_uri(source)])
        trace = os.path.join(self.root, "trace")
        status, out, err = self.run_tovel(prefix=["strace", "-qq", "-o", trace, "-e", "trace=copy_file_range"])
        self.assertEqual(status, 0)
        self.assertEqual(err, b"Failed to copy '" + os.fsencode(source) + b"': File name too long (os error 36)\n")
        with open(trace) as t:
            self.assertNotIn("copy_file_range(", t.read())
        self.assertEqual(len(self.work_files()), 10)

    # --- the pipeline --------------------------------------------------

    def long_list(self, folder):
        """2000 entries with repeated names, names taken already, sources
        missing and sources nobody may read, spread through the list."""
        uris = []
        for n in range(2000):
            sub = os.path.join(folder, "src", f"d{n % 3}")
            os.makedirs(sub, exist_ok=True)
            name = f"f{n % 700:03d}.txt"
            path = os.path.join(sub, name)
            if n % 97 == 13:
                uris.append(file_uri(path + ".gone"))
                continue
            if not os.path.exists(path):
                with open(path, "wb") as f:
                    f.write(b"%s %d\n" % (path.encode(), n) * (1 + n % 50))
                os.chmod(path, 0o000 if n % 89 == 7 else 0o644)
            uris.append(file_uri(path))
        return uris

    def run_in(self, work, prefix):
        need("strace")
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        for taken in ("f001.txt", "f002_1.txt", "f010_2.txt"):
            with open(os.path.join(work, taken), "wb") as f:
                f.write(b"taken")
            os.chmod(os.path.join(work, taken), 0o644)
        trace = os.path.join(self.root, "threads")
        status, out, err = self.run_tovel(cwd=work, timeout=60, prefix=[
            "strace", "-f", "-qq", "-xx", "-s", "70000", "-o", trace, "-e", "trace=clone3,clone,write", *prefix,
            "setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"])
        with open(trace) as t:
            calls = t.read().splitlines()
        threads = sum("clone3(" in call for call in calls)
        # Standard output's writes in order, and the threads started before
        # the last piece of the listing.
        writes, started = [], 0
        for call in calls:
            if "clone3(" in call and not any(w.startswith(b"\n") for w in writes):
                started += 1
            if " write(1, " in call:
                text = call.split('"')[1]
                writes.append(bytes.fromhex(text.replace("\\x", "")))
        names = {name: self.read(os.path.join(work, name)) for name in os.listdir(work)}
        return status, out, err, names, threads, writes, started

    def test_a_long_list_through_the_pipeline_shows_what_one_at_a_time_shows(self):
        folder = self.memory_folder()
        self.offer_uri_list(self.long_list(folder))
        work = os.path.join(folder, "work")
        os.mkdir(work)
        os.chown(work, NOBODY, NOBODY)
        one = self.run_in(work, ["taskset", "-c", "0"])  # one CPU: one at a time
        many = self.run_in(work, [])
        self.assertEqual(one[4], 0, "the run on one CPU started threads")
        self.assertGreater(many[4], 0, "the run did not start its workers")
        self.assertEqual(many[0], 0)
        self.assertEqual(many[1], one[1])
        self.assertEqual(many[2], one[2])
        self.assertEqual(many[3], one[3])
        self.assertEqual(many[1].count(CHECK + b" Copied: "), len(many[3]) - 3)
        self.assertIn(b"': Permission denied (os error 13)\n", many[2])
        self.assertIn(b"': Source file does not exist: ", many[2])
        # The listing in a few writes of whole lines, at most 64 KiB each;
        # each report line a write of its own; the workers filling copies
        # before the listing is out.
        for run in (one, many):
            writes = run[5]
            self.assertEqual(b"".join(writes), run[1])
            listing = [w for w in writes if w.startswith(b"  - ")]
            self.assertEqual(b"".join(listing).count(b"\n"), 2000)
            self.assertLessEqual(len(listing), 4)  # 2000 lines of about 70 bytes
            for piece in listing:
                self.assertLessEqual(len(piece), 64 * 1024)
                self.assertTrue(piece.endswith(b"\n"))
                self.assertTrue(all(line.startswith(b"  - ") for line in piece[:-1].split(b"\n")))
            reports = [w for w in writes if CHECK in w]
            self.assertEqual(len(reports), many[1].count(CHECK + b" Copied: "))
            for report in reports:
                self.assertTrue(report.startswith(CHECK + b" Copied: ") and report.count(b"\n") == 1, report)
        self.assertGreater(many[6], 0, "the workers started only after the listing")

    def test_a_stop_mid_list_leaves_only_whole_named_copies(self):
        folder = self.memory_folder()
        sources = []
        for n in range(2000):
            path = os.path.join(folder, f"f{n:04d}.bin")
            with open(path, "wb") as f:
                f.write(os.urandom(16 * MiB if n % 100 == 50 else 4096))
            sources.append(path)
        self.offer_uri_list([file_uri(s) for s in sources])
        self.work = os.path.join(folder, "work")
        os.mkdir(self.work)
        # Its output to a file: a pipe would fill with the listing.
        output = open(os.path.join(self.root, "out"), "w+b")
        self.addCleanup(output.close)
        tovel = self.start(stdout=output)
        self.wait_for(lambda: len(os.listdir(self.work)) >= 300, "the copies did not get under way")
        _, err, took = self.stop_and_time(tovel, signal.SIGTERM)
        output.seek(0)
        out = output.read()
        self.assertEqual((tovel.returncode, err), (-signal.SIGTERM, b""))
        self.assertLess(took, 2.0)
        names = self.work_files()
        self.assertLess(len(names), 2000)
        # Each name holds a whole copy, and a line says so; in list order.
        self.assertEqual(out.count(CHECK + b" Copied: "), len(names))
        self.assertEqual(names, sorted(os.fsencode(os.path.basename(s)) for s in sources[:len(names)]))
        for name in names:
            self.assert_copy(os.path.join(folder, os.fsdecode(name)), os.path.join(self.work, os.fsdecode(name)))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
