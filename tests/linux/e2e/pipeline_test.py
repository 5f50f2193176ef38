#!/usr/bin/env python3
"""The real tovel's pipeline of workers in a process that is not a tidy one:
threads refused, descriptors that its parent holds, a destination that
fills up, a list whose later entry an earlier copy makes. Each run, on tmpfs
and on ext4 in a loop image, must show what the same run on one CPU (one
copy at a time) shows: every line, the status, every name and its bytes.
The workers block every signal; a stop reports every copy that is named,
and ends a pipelined run that stalls on a pipe nobody reads.

Usage: pipeline_test.py <tovel> <x11_owner> <the project's version> <scratch folder>
Needs root (its mounts are made in a mount namespace of its own), Xvfb,
xclip, strace, taskset, setpriv, prlimit, unshare, losetup and mkfs.ext4.
Anything missing fails the test.
"""
import fcntl
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

NAMESPACE_MARK = "TOVEL_PIPELINE_TEST_NAMESPACE"

if __name__ == "__main__" and os.environ.get(NAMESPACE_MARK) != "1":
    # Every mount below is this test's own, and goes with it.
    if os.geteuid() != 0:
        sys.exit("pipeline_test.py needs root: it mounts a tmpfs and an ext4 image in a namespace of its own")
    os.environ[NAMESPACE_MARK] = "1"
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable,
                          os.path.abspath(__file__), *sys.argv[1:]])

import e2e_test  # noqa: E402
from e2e_test import CHECK, NOBODY, file_uri, need  # noqa: E402

MiB = 1 << 20
# The signals that stop a run: none of them may reach a worker.
STOP_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
                signal.SIGALRM, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF, signal.SIGPOLL, signal.SIGPWR,
                *range(signal.SIGRTMIN, signal.SIGRTMAX + 1)]


def mount(*args):
    subprocess.run(["mount", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Pipeline(e2e_test.Harness):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for tool in ("strace", "taskset", "setpriv", "prlimit", "losetup", "mkfs.ext4"):
            need(tool)
        if os.environ.get(NAMESPACE_MARK) != "1":
            raise RuntimeError("run as a program: its mounts need a namespace of their own")
        cls.base = tempfile.mkdtemp(prefix="tovel-pipeline-")
        cls.addClassCleanup(os.rmdir, cls.base)
        os.chmod(cls.base, 0o755)
        # The program as the unprivileged user can start it: the build may
        # lie below a folder that only its owner may enter (a fresh clone
        # in a mktemp folder), where prlimit, run as that user, cannot.
        program = os.path.join(cls.base, "tovel")
        shutil.copy2(e2e_test.TOVEL, program)
        os.chmod(program, 0o755)
        cls.addClassCleanup(os.unlink, program)
        e2e_test.TOVEL = program
        # The sources, the tmpfs copies and the ext4 image, all in memory:
        # a loop device over a file in memory does not seek.
        cls.memory = cls.mount_tmpfs("memory", "1g")
        cls.ext4 = cls.mount_ext4("ext4", 256)

    @classmethod
    def mount_point(cls, name):
        """A folder for a mount that lasts the class: unmounted, then
        removed, once the tests are done."""
        path = os.path.join(cls.base, name)
        os.mkdir(path)
        cls.addClassCleanup(os.rmdir, path)
        cls.addClassCleanup(subprocess.run, ["umount", path], check=True)
        return path

    @classmethod
    def mount_tmpfs(cls, name, size, at=None):
        path = at or cls.mount_point(name)
        mount("-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", path)
        return path

    @classmethod
    def mount_ext4(cls, name, size_mib, at=None):
        image = os.path.join(cls.memory, name + ".img")
        with open(image, "wb") as f:
            f.truncate(size_mib * MiB)
        subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True)
        path = at or cls.mount_point(name)
        mount("-o", "loop", image, path)
        os.rmdir(os.path.join(path, "lost+found"))
        os.chmod(path, 0o755)
        device = subprocess.run(["findmnt", "-no", "SOURCE", path], capture_output=True, text=True).stdout.strip()
        with open(f"/sys/block/{os.path.basename(device)}/queue/rotational") as f:
            if f.read().strip() != "0":
                raise RuntimeError(f"{device} seeks: no pipeline would run on it")
        return path

    # --- helpers -------------------------------------------------------

    def sources(self, name, sizes):
        """Files of these sizes in a fresh folder in memory, readable by
        anyone; their bytes differ from file to file."""
        folder = tempfile.mkdtemp(prefix=name + "-", dir=self.memory)
        os.chmod(folder, 0o755)
        self.addCleanup(subprocess.run, ["rm", "-rf", folder], check=False)
        paths = []
        for n, size in enumerate(sizes):
            path = os.path.join(folder, f"s{n:03d}.txt")
            block = b"%03d " % n + bytes(range(256)) * 16
            with open(path, "wb") as f:
                f.write((block * (size // len(block) + 1))[:size])
            os.chmod(path, 0o644)
            paths.append(path)
        return paths

    def work_folder(self, file_system):
        """A fresh, empty folder that nobody owns, on tmpfs or on ext4."""
        root = self.memory if file_system == "tmpfs" else self.ext4
        folder = tempfile.mkdtemp(prefix="work-", dir=root)
        os.chmod(folder, 0o755)
        os.chown(folder, NOBODY, NOBODY)
        self.addCleanup(subprocess.run, ["rm", "-rf", folder], check=False)
        return folder

    def run_in(self, work, prefix=(), pass_fds=(), preexec=None):
        """tovel in work, emptied first: its status, both streams, every
        name with its bytes, and the threads it started."""
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        trace = os.path.join(self.root, "threads")

        def prepare():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            if preexec:
                preexec()
        done = subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=clone3", *prefix, e2e_test.TOVEL],
                              env=self.env, cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                              pass_fds=pass_fds, preexec_fn=prepare)
        with open(trace) as t:
            threads = sum(1 for line in t if "clone3(" in line and "= -1" not in line)
        names = {name: self.read(os.path.join(work, name)) for name in sorted(os.listdir(work))}
        return done.returncode, done.stdout, done.stderr, names, threads

    def assert_as_one_at_a_time(self, work, prefix=(), reset=None, **run):
        """The run against the same run on one CPU; gives it."""
        if reset:
            reset()
        one = self.run_in(work, prefix=["taskset", "-c", "0", *prefix], **run)
        if reset:
            reset()
        many = self.run_in(work, prefix=prefix, **run)
        self.assertEqual(one[4], 0, "the run on one CPU started threads")
        self.assertEqual(many[0], one[0])
        self.assertEqual(many[1], one[1])
        self.assertEqual(many[2], one[2])
        self.assertEqual(many[3], one[3])
        return many

    def start_into_pipe(self, work):
        """tovel in the background, its output into a pipe of one page;
        gives it and the pipe's end to read."""
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
        tovel = subprocess.Popen([e2e_test.TOVEL], env=self.env, cwd=work, stdin=subprocess.DEVNULL,
                                 stdout=write_end, stderr=subprocess.PIPE,
                                 preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        os.close(write_end)
        self.addCleanup(lambda: tovel.poll() is None and (tovel.kill(), tovel.wait()))
        return tovel, read_end

    def wait_for_a_full_pipe(self, tovel, what, seconds=10):
        deadline = time.monotonic() + seconds
        while True:
            with open(f"/proc/{tovel.pid}/wchan") as f:
                if f.read() in ("pipe_write", "anon_pipe_write"):
                    return
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.001)

    def expect_all_copied(self, result, sources):
        status, out, err, names, _ = result
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out.count(CHECK + b" Copied: "), len(sources))
        self.assertEqual(names, {os.path.basename(s): self.read(s) for s in sources})

    # --- the cases -----------------------------------------------------

    def test_threads_refused_leave_fewer_workers_or_none(self):
        sources = self.sources("nproc", [1000 + 37 * n for n in range(40)])
        self.offer_uri_list([file_uri(s) for s in sources])
        started = {}
        for file_system in ("tmpfs", "ext4"):
            work = self.work_folder(file_system)
            free = self.run_in(work, prefix=["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"])
            self.expect_all_copied(free, sources)
            self.assertGreater(free[4], 0, f"no workers on {file_system}")
            for limit in (1, 2, 3):
                with self.subTest(file_system=file_system, nproc=limit):
                    # The limit counts every process of the user: lowered
                    # once the process is the user's own.
                    result = self.assert_as_one_at_a_time(work, prefix=[
                        "setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                        "prlimit", f"--nproc={limit}"])
                    self.expect_all_copied(result, sources)
                    started[(file_system, limit)] = result[4]
        print(f"threads started under RLIMIT_NPROC: {started}", file=sys.stderr)

    def test_descriptors_the_parent_holds(self):
        sources = self.sources("fds", [500 + 11 * n for n in range(120)])
        self.offer_uri_list([file_uri(s) for s in sources])
        for file_system in ("tmpfs", "ext4"):
            work = self.work_folder(file_system)
            for held, limit in ((40, 64), (900, 1024), (960, 1024)):
                with self.subTest(file_system=file_system, held=held, limit=limit):
                    # The standard streams and the rest: `held` in all.
                    extra = [os.open("/dev/null", os.O_RDONLY) for _ in range(held - 3)]
                    try:
                        result = self.assert_as_one_at_a_time(
                            work, pass_fds=extra,
                            preexec=lambda limit=limit: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
                    finally:
                        for fd in extra:
                            os.close(fd)
                    self.expect_all_copied(result, sources)

    def test_a_destination_that_fills_up(self):
        sizes = [(1 + n * 7 % 3) * MiB + n * 4099 for n in range(24)]  # 1 to 3 MiB
        sources = self.sources("full", sizes)
        self.offer_uri_list([file_uri(s) for s in sources])
        full = os.path.join(self.base, "full")
        os.mkdir(full)
        self.addCleanup(os.rmdir, full)
        for file_system in ("tmpfs", "ext4"):
            if file_system == "tmpfs":
                def reset():
                    self.mount_tmpfs("full", "8m", at=full)
                    os.chown(full, NOBODY, NOBODY)
            else:
                def reset():
                    # A new file system each run: no space freed by the
                    # last one waits for its journal.
                    self.mount_ext4("full", 12, at=full)
                    os.chown(full, NOBODY, NOBODY)
            for attempt in (1, 2):
                with self.subTest(file_system=file_system, attempt=attempt):
                    mounted = []

                    def fresh():
                        if mounted:
                            subprocess.run(["umount", full], check=True)
                        reset()
                        mounted.append(True)
                    try:
                        status, out, err, names, threads = self.assert_as_one_at_a_time(
                            full, prefix=["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"],
                            reset=fresh)
                    finally:
                        if mounted:
                            subprocess.run(["umount", full], check=True)
                    self.assertEqual(status, 0)
                    self.assertGreater(threads, 0, "no workers")
                    self.assertIn(b"No space left on device (os error 28)\n", err)
                    self.assertGreaterEqual(len(names), 2)
                    for name, data in names.items():
                        self.assertEqual(data, self.read(sources[int(name[1:4])]), name)

    def test_a_later_entry_that_an_earlier_copy_makes(self):
        sources = self.sources("later", [100 + n for n in range(20)])
        for file_system in ("tmpfs", "ext4"):
            work = self.work_folder(file_system)
            # The fourth entry is where the first one's copy goes.
            uris = [file_uri(s) for s in sources]
            uris.insert(3, file_uri(os.path.join(work, "s000.txt")))
            self.offer_uri_list(uris)
            for attempt in range(5):
                with self.subTest(file_system=file_system, attempt=attempt):
                    status, out, err, names, threads = self.assert_as_one_at_a_time(work)
                    self.assertGreater(threads, 0, "no workers")
                    self.assertEqual((status, err), (0, b""))
                    self.assertEqual(out.count(CHECK + b" Copied: s000.txt\n"), 2)
                    self.assertEqual(names["s000_1.txt"], self.read(sources[0]))
                    self.assertEqual(len(names), 21)

    def test_workers_block_every_signal_and_a_stop_ends_a_stalled_run(self):
        sources = self.sources("stall", [64] * 600)
        self.offer_uri_list([file_uri(s) for s in sources])
        work = self.work_folder("tmpfs")
        tovel, read_end = self.start_into_pipe(work)
        self.addCleanup(os.close, read_end)
        # The listing is read; then nobody reads the report lines, and the
        # pipe fills while the workers are a window ahead.
        seen = b""
        while b"Copying to: " not in seen:
            seen += os.read(read_end, 4096)
        self.wait_for_a_full_pipe(tovel, "the run did not stall on its output")
        workers = [int(t) for t in os.listdir(f"/proc/{tovel.pid}/task") if int(t) != tovel.pid]
        self.assertGreater(len(workers), 0, "no workers")
        for tid in workers:
            with open(f"/proc/{tovel.pid}/task/{tid}/status") as f:
                blocked = int(next(line for line in f if line.startswith("SigBlk:")).split()[1], 16)
            unblocked = [s for s in STOP_SIGNALS if not blocked & (1 << (s - 1))]
            self.assertEqual(unblocked, [], f"worker {tid} takes signals")
        sent = time.monotonic()
        tovel.send_signal(signal.SIGTERM)
        err = tovel.stderr.read()
        tovel.wait(timeout=20)
        took = time.monotonic() - sent
        tovel.stderr.close()
        self.assertEqual((tovel.returncode, err), (-signal.SIGTERM, b""))
        self.assertLess(took, 1.5)
        names = os.listdir(work)
        self.assertGreater(len(names), 100)
        self.assertLess(len(names), 600)
        for name in names:
            self.assertEqual(self.read(os.path.join(work, name)), self.read(sources[int(name[1:4])]), name)

    def test_a_stop_reports_every_named_copy(self):
        sources = self.sources("stop", [64] * 3000)
        self.offer_uri_list([file_uri(s) for s in sources])
        work = self.work_folder("tmpfs")
        tovel, read_end = self.start_into_pipe(work)
        # A reader slower than the run: its every line waits for room in
        # the pipe, where a stop finds it.
        received = []

        def read_slowly():
            while chunk := os.read(read_end, 256):
                received.append(chunk)
                time.sleep(0.002)
            os.close(read_end)
        reader = threading.Thread(target=read_slowly)
        reader.start()
        deadline = time.monotonic() + 20
        while len(os.listdir(work)) < 300:
            self.assertLess(time.monotonic(), deadline, "the copies did not get under way")
            time.sleep(0.01)
        self.wait_for_a_full_pipe(tovel, "the run's lines did not wait for the reader")
        tovel.send_signal(signal.SIGINT)
        err = tovel.stderr.read()
        tovel.wait(timeout=20)
        tovel.stderr.close()
        reader.join(timeout=20)
        out = b"".join(received)
        self.assertEqual((tovel.returncode, err), (-signal.SIGINT, b""))
        names = sorted(os.listdir(work))
        self.assertLess(len(names), 3000)
        copied = [line[len(CHECK + b" Copied: "):].decode() for line in out.split(b"\n")
                  if line.startswith(CHECK + b" Copied: ")]
        # Every name in the folder has its line, in the list's order.
        self.assertEqual(sorted(copied), names)
        self.assertEqual(copied, [os.path.basename(s) for s in sources[:len(names)]])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
