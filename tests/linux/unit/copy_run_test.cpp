// The run's copies entry by entry, one at a time and through the pipeline
// of workers, against an in-memory file system.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_file_system.h"
#include "linux/copy_run.h"
#include "main.h"

namespace tovel {
namespace {

using testing::FakeFileSystem;

// What the world does to a run beside what the fake file system holds.
struct World {
    // Every call a worker makes may fail, one in so many, with an error a
    // real one may meet ahead of its turn; 0: never. The naming thread's
    // calls never fail so.
    unsigned worker_failure_one_in = 0;
    // Workers' copies pause at random before their pieces and their fills'
    // last steps, so that the naming thread meets slots in every state.
    bool random_delays = false;
    // The room of the destination, in bytes of data; 0: no end to it.
    std::size_t room = 0;
    // The descriptors the calls may hold at once; 0: no end to them.
    std::size_t descriptors = 0;
    // How long each piece of a worker's copy takes beside the fake's work.
    std::chrono::microseconds copy_pause{0};
};

// The fake file system for several threads: one call at a time. A stop can
// be asked for from the test. The data of a copy takes room from its first
// byte until its file goes (never named, it goes with its descriptor).
class LockedCalls final : public FileSystemCalls {
public:
    explicit LockedCalls(FakeFileSystem& fs, World world = {})
        : fs_(fs), world_(world), naming_thread_(std::this_thread::get_id())
    {
    }
    std::atomic<bool> stop{false};

    // The room the data of files without a name takes now.
    std::size_t held_unnamed() const
    {
        std::lock_guard lock(mutex_);
        std::size_t held = 0;
        for (const auto& [fd, bytes] : unnamed_)
            held += bytes;
        return held;
    }

#define LOCKED(call)                          \
    {                                         \
        std::lock_guard lock(mutex_);         \
        return fs_.call;                      \
    }
#define LOCKED_OR_FAILED(call, ...)                 \
    {                                               \
        std::lock_guard lock(mutex_);               \
        if (int error = worker_failure({__VA_ARGS__})) \
            return std::unexpected(error);          \
        return fs_.call;                            \
    }
    std::expected<FileStatus, int> stat(const char* p) override LOCKED(stat(p))
    std::expected<FileStatus, int> stat_name(const char* p) override LOCKED(stat_name(p))
    std::expected<FileStatus, int> fstat(int fd) override LOCKED_OR_FAILED(fstat(fd), EIO)
    std::expected<FileSystemStatus, int> statfs(const char* p) override LOCKED(statfs(p))
    std::expected<void, int> getcwd(char* b, std::size_t n) override LOCKED(getcwd(b, n))
    // The descriptors that the naming thread closed.
    std::size_t naming_closes() const
    {
        std::lock_guard lock(mutex_);
        return naming_closes_;
    }
    // The workers that looked at a source.
    std::size_t workers_seen() const
    {
        std::lock_guard lock(mutex_);
        return openers_.size();
    }

    std::expected<int, int> open_path(const char* p) override
    {
        std::lock_guard lock(mutex_);
        if (on_worker())
            openers_.insert(std::this_thread::get_id());
        if (int error = worker_failure({ENOENT, EMFILE, ENFILE, EACCES}))
            return std::unexpected(error);
        return opened(fs_.open_path(p));
    }
    std::expected<int, int> reopen_for_reading(int fd) override
    {
        std::lock_guard lock(mutex_);
        if (int error = worker_failure({EMFILE, ENFILE, EIO}))
            return std::unexpected(error);
        return opened(fs_.reopen_for_reading(fd));
    }
    std::expected<int, int> open_source(const char* p) override
    {
        std::lock_guard lock(mutex_);
        return opened(fs_.open_source(p));
    }
    std::expected<void, int> clear_nonblocking(int fd) override LOCKED(clear_nonblocking(fd))
    std::expected<int, int> create_unnamed(const char* f, std::uint32_t m) override
    {
        std::lock_guard lock(mutex_);
        if (int error = worker_failure({ENOSPC, EDQUOT, EMFILE, EIO}))
            return std::unexpected(error);
        auto fd = opened(fs_.create_unnamed(f, m));
        if (fd)
            unnamed_[*fd] = 0;
        return fd;
    }
    std::expected<void, int> link_descriptor(int fd, const char* p) override
    {
        std::lock_guard lock(mutex_);
        return named(fd, fs_.link_descriptor(fd, p));
    }
    std::expected<void, int> link_through_proc(int fd, const char* p) override
    {
        std::lock_guard lock(mutex_);
        return named(fd, fs_.link_through_proc(fd, p));
    }
    std::expected<int, int> create_destination(const char* p, std::uint32_t m) override
    {
        std::lock_guard lock(mutex_);
        return opened(fs_.create_destination(p, m));
    }
    std::expected<int, int> duplicate(int fd) override
    {
        std::lock_guard lock(mutex_);
        return opened(fs_.duplicate(fd));
    }
    std::expected<void, int> close(int fd) override
    {
        std::lock_guard lock(mutex_);
        --open_;
        if (!on_worker())
            ++naming_closes_;
        if (auto unnamed = unnamed_.find(fd); unnamed != unnamed_.end()) {
            used_ -= unnamed->second;
            unnamed_.erase(unnamed);
        }
        return fs_.close(fd);
    }
    std::expected<void, int> clone(int s, int d) override LOCKED(clone(s, d))
    std::expected<std::size_t, int> copy_range(int s, int d, std::size_t n) override
    {
        pause();
        if (on_worker())
            std::this_thread::sleep_for(world_.copy_pause);
        std::lock_guard lock(mutex_);
        if (int error = worker_failure({ENOSPC, EDQUOT, EIO}))
            return std::unexpected(error);
        if (!room_for(std::min(n, fs_.range_chunk)))
            return std::unexpected(ENOSPC);
        return taken(d, fs_.copy_range(s, d, n));
    }
    std::expected<std::size_t, int> read(int fd, std::span<std::byte> b) override LOCKED_OR_FAILED(read(fd, b), EIO)
    std::expected<std::size_t, int> write(int fd, std::span<const std::byte> b) override
    {
        pause();
        std::lock_guard lock(mutex_);
        if (int error = worker_failure({ENOSPC, EDQUOT, EIO}))
            return std::unexpected(error);
        if (!room_for(std::min(b.size(), fs_.write_chunk)))
            return std::unexpected(ENOSPC);
        return taken(fd, fs_.write(fd, b));
    }
    std::expected<std::uint64_t, int> seek(int fd, std::uint64_t o, Seek w) override LOCKED(seek(fd, o, w))
    std::expected<void, int> truncate(int fd, std::uint64_t n) override LOCKED(truncate(fd, n))
    std::expected<void, int> fchmod(int fd, std::uint32_t m) override LOCKED_OR_FAILED(fchmod(fd, m), EIO)
    std::expected<void, int> futimens(int fd, Timestamp a, Timestamp m) override
    {
        pause();
        std::lock_guard lock(mutex_);
        if (int error = worker_failure({EIO, EPERM}))
            return std::unexpected(error);
        return fs_.futimens(fd, a, m);
    }
    std::expected<void, int> unlink(const char* p) override LOCKED(unlink(p))
#undef LOCKED
#undef LOCKED_OR_FAILED
    bool interrupted() override { return stop.load(); }

private:
    bool on_worker() const { return std::this_thread::get_id() != naming_thread_; }

    // One of `errors` now and then, on a worker.
    int worker_failure(std::initializer_list<int> errors)
    {
        if (world_.worker_failure_one_in == 0 || !on_worker() || random_() % world_.worker_failure_one_in != 0)
            return 0;
        return errors.begin()[random_() % errors.size()];
    }
    void pause()
    {
        if (!world_.random_delays || !on_worker())
            return;
        unsigned micros;
        {
            std::lock_guard lock(mutex_);
            micros = static_cast<unsigned>(random_() % 4 == 0 ? random_() % 300 : 0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
    }
    std::expected<int, int> opened(std::expected<int, int> fd)
    {
        if (fd && world_.descriptors != 0 && open_ >= world_.descriptors) {
            static_cast<void>(fs_.close(*fd));
            return std::unexpected(EMFILE);
        }
        if (fd)
            ++open_;
        return fd;
    }
    bool room_for(std::size_t bytes) const { return world_.room == 0 || used_ + bytes <= world_.room; }
    std::expected<std::size_t, int> taken(int fd, std::expected<std::size_t, int> moved)
    {
        if (moved) {
            used_ += *moved;
            if (auto unnamed = unnamed_.find(fd); unnamed != unnamed_.end())
                unnamed->second += *moved;
        }
        return moved;
    }
    // A named file's room is taken for good.
    std::expected<void, int> named(int fd, std::expected<void, int> linked)
    {
        if (linked)
            unnamed_.erase(fd);
        return linked;
    }

    FakeFileSystem& fs_;
    World world_;
    std::thread::id naming_thread_;
    std::set<std::thread::id> openers_;
    mutable std::recursive_mutex mutex_;
    std::minstd_rand random_{std::random_device{}()};
    std::size_t open_ = 0;
    std::size_t naming_closes_ = 0;
    std::size_t used_ = 0;
    std::map<int, std::size_t> unnamed_;  // descriptor -> the room its data takes
};

// A machine with so many CPUs, where no disk seeks but those it is told.
class FakeMachine final : public PipelineCalls {
public:
    explicit FakeMachine(std::size_t cpus) : cpus_(cpus) {}
    std::vector<std::uint64_t> rotational_devices;
    std::optional<std::uint64_t> open = 10;  // of 1024
    int blocked_starts = 0;
    std::uint64_t reserved = 0;

    std::size_t cpus() override { return cpus_; }
    std::uint64_t descriptor_limit() override { return 1024; }
    std::optional<std::uint64_t> descriptors_open() override { return open; }
    void reserve_descriptors(std::uint64_t count) override { reserved = count; }
    void with_signals_blocked(const std::function<void()>& start) override
    {
        ++blocked_starts;
        start();
    }
    std::optional<bool> rotational(std::uint64_t device) override
    {
        return std::ranges::find(rotational_devices, device) != rotational_devices.end();
    }
    // A sleep on a word over one condition for every word; counted.
    std::atomic<int> timed_waits{0};
    void wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
              std::optional<std::chrono::nanoseconds> timeout) override
    {
        std::unique_lock lock(wait_mutex_);
        auto changed = [&] { return word.load() != expected; };
        if (!timeout)
            return woken_.wait(lock, changed);
        ++timed_waits;
        woken_.wait_for(lock, *timeout, changed);
    }
    void wake(const std::atomic<std::uint32_t>&) override
    {
        std::lock_guard lock(wait_mutex_);
        woken_.notify_all();
    }

private:
    std::size_t cpus_;
    std::mutex wait_mutex_;
    std::condition_variable woken_;
};

// The run over CopyRun, as the Linux program's services give it.
class RunServices final : public Services {
public:
    RunServices(FileSystemCalls& calls, PipelineCalls& machine, FileList files)
        : copies(calls, machine), files_(std::move(files))
    {
    }
    CopyRun copies;
    std::string out, err;
    std::function<void()> after_line;
    std::atomic<bool>* stop = nullptr;

    std::string_view clipboard_name() const override { return "clipboard"; }
    std::expected<FileList, ClipboardUnavailable> read_clipboard_files() override { return files_; }
    std::expected<Path, IoError> current_directory() override { return Path("/home/u/work"); }
    bool path_exists(PathView path) override { return copies.name_taken(path); }
    bool path_missing(PathView path) override { return copies.source_missing(path); }
    std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination) override
    {
        return copies.copy(source, destination);
    }
    void catch_interruptions() override {}
    bool interrupted() override { return stop != nullptr && stop->load(); }
    void prepare_copies(const FileList& files) override { copies.start(files); }
    void start_entry(std::size_t index) override { copies.start_entry(index); }
    void finish_copies() override { copies.finish(); }
    void write_out(std::string_view text) override
    {
        out += text;
        if (after_line && text.ends_with('\n'))
            after_line();
    }
    void write_err(std::string_view text) override { err += text; }
    void write_err_best_effort(std::string_view text) override { err += text; }

private:
    FileList files_;
};

// A list with every kind of entry: repeated names, names taken already,
// missing sources, a directory, a refused entry, a name that is no name.
struct Fixture {
    FakeFileSystem fs;
    FileList files;

    Fixture()
    {
        for (int i = 0; i < 200; ++i) {
            // The fourth entry is the first one's copy, there only once
            // that entry is named.
            if (i == 3)
                files.push_back("./f0.txt");
            std::string folder = i % 3 == 0 ? "/a/" : "/b/";
            std::string name = "f" + std::to_string(i % 7) + ".txt";
            if (i % 11 == 5) {
                files.push_back(folder + "gone" + std::to_string(i));
                continue;
            }
            fs.add_file(folder + name, "data of " + folder + name + std::string(static_cast<std::size_t>(i), '.'));
            files.push_back(folder + name);
        }
        fs.add_file("./f1.txt", "taken");
        fs.links["./f2_1.txt"] = "./nowhere";
        fs.add_file("/a/dir", "", 0755, FileType::directory);
        fs.add_file("/a/..", "", 0755, FileType::directory);
        files.push_back("/a/dir");
        files.push_back("sftp://host/x", Refusal::not_local_file);
        files.push_back("/a/..");
    }
};

struct RunResult {
    std::string out, err;
    std::map<std::string, std::string> names;  // the work folder's names and data
};

RunResult run_with(std::size_t cpus, bool* pipelined = nullptr, World world = {})
{
    Fixture f;
    LockedCalls calls(f.fs, world);
    FakeMachine machine(cpus);
    RunServices services(calls, machine, f.files);
    EXPECT_EQ(tovel::main(services), 0);
    if (pipelined != nullptr)
        *pipelined = services.copies.pipelined();
    RunResult result{services.out, services.err, {}};
    for (const auto& [name, inode] : f.fs.names)
        if (name.starts_with("./"))
            result.names[name] = f.fs.inodes.at(inode).data;
    return result;
}

// Everything the run shows is the same whether copies are filled ahead by
// workers or made one at a time: every line, its order, the names, the
// data under each name.
TEST(CopyRun, APipelineShowsWhatARunOneAtATimeShows)
{
    bool pipelined = true, one_at_a_time = true;
    RunResult sequential = run_with(1, &one_at_a_time);
    RunResult parallel = run_with(8, &pipelined);
    EXPECT_FALSE(one_at_a_time);
    EXPECT_TRUE(pipelined);
    EXPECT_EQ(parallel.out, sequential.out);
    EXPECT_EQ(parallel.err, sequential.err);
    EXPECT_EQ(parallel.names, sequential.names);
    // The fixture has each kind of line.
    EXPECT_NE(sequential.err.find("Failed to copy '/b/gone5': Source file does not exist: /b/gone5\n"),
              std::string::npos);
    EXPECT_NE(sequential.err.find("Failed to copy '/a/dir': Is a directory (os error 21)\n"), std::string::npos);
    EXPECT_NE(sequential.err.find("Failed to copy 'sftp://host/x': Not a local file\n"), std::string::npos);
    EXPECT_NE(sequential.err.find("Failed to copy '/a/..': Invalid filename\n"), std::string::npos);
    EXPECT_EQ(sequential.names.at("./f1.txt"), "taken");
    EXPECT_TRUE(sequential.names.contains("./f2_2.txt"));
    EXPECT_FALSE(sequential.names.contains("./f2_1.txt"));  // a link that leads nowhere holds it
    EXPECT_EQ(sequential.names.at("./f0_1.txt"), sequential.names.at("./f0.txt"));  // the first entry's copy
}

// Whatever fails ahead of its turn (a look, an open, a fill: no such
// file, no descriptor, no room, any other error), and however the fills
// are delayed, each entry's answer is the one its own turn gives: the
// run shows what a run one at a time shows. Many runs, each timed anew.
TEST(CopyRun, AGuessThatFailsAheadIsDoneAgainAtItsTurn)
{
    RunResult sequential = run_with(1);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        bool pipelined = false;
        RunResult parallel =
            run_with(8, &pipelined, World{.worker_failure_one_in = round % 3 == 2 ? 0u : 7u, .random_delays = true});
        ASSERT_TRUE(pipelined);
        EXPECT_EQ(parallel.out, sequential.out);
        EXPECT_EQ(parallel.err, sequential.err);
        EXPECT_EQ(parallel.names, sequential.names);
    }
}

// Entries of a few hundred bytes into a destination that holds a few of
// them, and a process with few descriptors: what copies filled ahead hold
// is never what fails an entry. When room or descriptors run out at an
// entry's turn, every copy filled ahead goes (its room comes back), and
// the run goes on one at a time.
TEST(CopyRun, RoomOrDescriptorsRunningOutLeaveWhatARunOneAtATimeLeaves)
{
    auto run = [](std::size_t cpus, World world, bool* pipelined = nullptr) {
        FakeFileSystem fs;
        FileList files;
        for (std::size_t i = 0; i < 48; ++i) {
            std::string name = "/s/f" + std::to_string(i) + ".bin";
            fs.add_file(name, std::string(100 + (i * 37) % 200, static_cast<char>('a' + i % 26)));
            files.push_back(name);
        }
        LockedCalls calls(fs, world);
        FakeMachine machine(cpus);
        RunServices services(calls, machine, files);
        EXPECT_EQ(tovel::main(services), 0);
        if (pipelined != nullptr)
            *pipelined = services.copies.pipelined();
        EXPECT_EQ(calls.held_unnamed(), 0u);
        EXPECT_EQ(fs.open_descriptors(), 0u);
        RunResult result{services.out, services.err, {}};
        for (const auto& [name, inode] : fs.names)
            if (name.starts_with("./"))
                result.names[name] = fs.inodes.at(inode).data;
        return result;
    };
    const World worlds[] = {{.room = 2500}, {.descriptors = 9}, {.room = 2500, .descriptors = 9}};
    for (const World& world : worlds) {
        SCOPED_TRACE(::testing::Message() << "room " << world.room << ", descriptors " << world.descriptors);
        RunResult sequential = run(1, world);
        // Room for some: the first ones, then one too large, then a small one again.
        EXPECT_EQ(sequential.err.find("No space left on device (os error 28)") != std::string::npos, world.room != 0);
        EXPECT_GT(sequential.names.size(), 8u);
        for (int round = 0; round < 20; ++round) {
            // Now and then a guess fails for another reason: it is done
            // again at its turn while copies ahead hold room.
            World delayed = world;
            delayed.random_delays = true;
            delayed.worker_failure_one_in = round % 2 == 0 ? 0 : 11;
            bool pipelined = false;
            RunResult parallel = run(8, delayed, &pipelined);
            ASSERT_TRUE(pipelined);
            EXPECT_EQ(parallel.out, sequential.out);
            EXPECT_EQ(parallel.err, sequential.err);
            EXPECT_EQ(parallel.names, sequential.names);
        }
    }
}

// The workers start with every signal blocked, the descriptor table grown
// first past the descriptors the process holds; one disk that seeks, a
// short list, or too few descriptors free keeps the copies one at a time.
TEST(CopyRun, WhereAPipelineIsUsed)
{
    struct Case {
        const char* what;
        std::size_t entries;
        std::size_t cpus;
        std::vector<std::uint64_t> rotational;
        std::optional<std::uint64_t> open;  // of 1024
        bool pipelined;
    };
    const Case cases[] = {
        {"a long list", 40, 8, {}, 10, true},
        {"a short list", 15, 8, {}, 10, false},
        {"one CPU", 40, 1, {}, 10, false},
        {"the sources on a disk that seeks", 40, 8, {7}, 10, false},
        {"960 descriptors held", 40, 8, {}, 960, true},
        {"1000 descriptors held", 40, 8, {}, 1000, false},
        {"descriptors that cannot be counted", 40, 8, {}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFileSystem fs;
        FileList files;
        for (std::size_t i = 0; i < c.entries; ++i) {
            fs.add_file("/a/f" + std::to_string(i), "x");
            files.push_back("/a/f" + std::to_string(i));
        }
        fs.add_file("/a", "", 0755, FileType::directory);  // the fake's every file is on device 7
        LockedCalls calls(fs);
        FakeMachine machine(c.cpus);
        machine.rotational_devices = c.rotational;
        machine.open = c.open;
        CopyRun run(calls, machine);
        run.start(files);
        EXPECT_EQ(run.pipelined(), c.pipelined);
        EXPECT_EQ(machine.blocked_starts, c.pipelined ? 1 : 0);
        if (c.pipelined)
            EXPECT_GT(machine.reserved, *c.open + 32);
        else
            EXPECT_EQ(machine.reserved, 0u);
    }

    FakeFileSystem no_unnamed;
    no_unnamed.unnamed_error = EOPNOTSUPP;
    FileList files;
    for (int i = 0; i < 40; ++i)
        files.push_back("/a/f");
    FakeMachine machine(8);
    CopyRun run(no_unnamed, machine);
    run.start(files);
    EXPECT_FALSE(run.pipelined());
}

// Up to 4 workers for small files and 8 for large ones, never more than
// the CPUs but the naming thread's; the window as the descriptors allow.
TEST(CopyRun, PipelinePlans)
{
    struct Case {
        std::size_t entries;
        bool unnamed, rotational;
        std::size_t cpus;
        std::uint64_t free;  // descriptors
        std::size_t workers, small_workers, window;
    };
    const Case cases[] = {
        {16, true, false, 16, 1024, 8, 4, 64},    {10000, true, false, 2, 1024, 1, 1, 64},
        {10000, true, false, 4, 1024, 3, 3, 64},  {10000, true, false, 6, 1024, 5, 4, 64},
        {10000, true, false, 9, 1024, 8, 4, 64},  {15, true, false, 16, 1024, 0, 0, 0},
        {100, false, false, 16, 1024, 0, 0, 0},   {100, true, true, 16, 1024, 0, 0, 0},
        {100, true, false, 1, 1024, 0, 0, 0},     {100, true, false, 16, 100, 8, 4, 22},
        {100, true, false, 16, 70, 4, 4, 13},     {100, true, false, 16, 50, 0, 0, 0},
    };
    for (const Case& c : cases) {
        PipelinePlan plan = plan_pipeline(c.entries, c.unnamed, c.rotational, c.cpus, c.free);
        SCOPED_TRACE(::testing::Message() << c.entries << " entries, " << c.cpus << " CPUs, " << c.free << " free");
        EXPECT_EQ(plan.workers, c.workers);
        EXPECT_EQ(plan.small_workers, c.small_workers);
        EXPECT_EQ(plan.window, c.window);
    }
    // On ext4 two for small files, whose links wait on the unnamed files
    // being made; the large files' as many.
    EXPECT_EQ(small_file_workers(0xEF53), 2u);
    EXPECT_EQ(small_file_workers(0x01021994), PIPELINE_WORKERS);  // tmpfs
    PipelinePlan ext4 = plan_pipeline(10000, true, false, 16, 1024, small_file_workers(0xEF53));
    EXPECT_EQ(ext4.workers, 8u);
    EXPECT_EQ(ext4.small_workers, 2u);
    EXPECT_EQ(plan_pipeline(10000, true, false, 2, 1024, 2).workers, 1u);
}

// The file system's workers for small files copy them, however slowly they
// go; while most of the window is large files, the others copy too.
TEST(CopyRun, MoreWorkersWhileTheFilesAreLarge)
{
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "large files" : "small files");
        FakeFileSystem fs;
        FileList files;
        const std::string data(large ? PIPELINE_LARGE_FILE : 4096, 'x');
        fs.range_chunk = data.size();  // a file in one piece, which pauses
        for (int i = 0; i < 48; ++i) {
            fs.add_file("/a/f" + std::to_string(i), data);
            files.push_back("/a/f" + std::to_string(i));
        }
        World world;
        world.copy_pause = std::chrono::milliseconds(2);
        LockedCalls calls(fs, world);
        FakeMachine machine(16);
        RunServices services(calls, machine, files);
        EXPECT_EQ(tovel::main(services), 0);
        EXPECT_TRUE(services.copies.pipelined());
        EXPECT_EQ(services.err, "");
        if (large)
            EXPECT_GT(calls.workers_seen(), PIPELINE_WORKERS);
        else
            EXPECT_EQ(calls.workers_seen(), small_file_workers(0xEF53));  // the fake's folder is on ext4
        for (int i = 0; i < 48; ++i)
            EXPECT_EQ(fs.file("./f" + std::to_string(i))->data.size(), data.size());
    }
}

// Where the workers are the limit, the naming thread sleeps (timed, to hear
// a stop) about once for several names, not once a name, and closes the
// copies it named before it sleeps, so that the workers do not.
TEST(CopyRun, TheNamingThreadSleepsOnceForSeveralNames)
{
    FakeFileSystem fs;
    FileList files;
    for (int i = 0; i < 240; ++i) {
        fs.add_file("/a/f" + std::to_string(i), "data");
        files.push_back("/a/f" + std::to_string(i));
    }
    World world;
    world.copy_pause = std::chrono::milliseconds(1);
    LockedCalls calls(fs, world);
    FakeMachine machine(16);
    RunServices services(calls, machine, files);
    EXPECT_EQ(tovel::main(services), 0);
    EXPECT_TRUE(services.copies.pipelined());
    EXPECT_EQ(services.err, "");
    EXPECT_GT(machine.timed_waits.load(), 0);
    EXPECT_LT(machine.timed_waits.load(), 240 / 4);
    // Two descriptors a copy: the unnamed file and its source.
    EXPECT_GT(calls.naming_closes(), 2 * 240 * 9 / 10);
}

// A stop while the run names its copies, the workers a window ahead: no
// further copy is named, though copies of later entries are filled, and
// every name holds a whole copy that a line reports. The workers, waiting
// for free slots, end.
TEST(CopyRun, AStopNamesNothingMore)
{
    Fixture f;
    LockedCalls calls(f.fs);
    FakeMachine machine(8);
    RunServices services(calls, machine, f.files);
    services.stop = &calls.stop;
    const std::string copied = "\xE2\x9C\x93 Copied: ";
    std::size_t lines = 0;
    services.after_line = [&] {
        if (services.out.ends_with("\n") && services.out.rfind(copied) != std::string::npos &&
            services.out.compare(services.out.rfind('\n', services.out.size() - 2) + 1, copied.size(), copied) == 0 &&
            ++lines == 100) {
            // Time for the workers to fill as far ahead as they may, and
            // wait for free slots.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            calls.stop = true;
        }
    };
    EXPECT_EQ(tovel::main(services), 0);
    EXPECT_TRUE(services.copies.pipelined());
    std::size_t reported = 0;
    for (std::size_t at = services.out.find(copied); at != std::string::npos; at = services.out.find(copied, at + 1))
        ++reported;
    EXPECT_EQ(reported, 100u);
    std::size_t made = 0;
    for (const auto& [name, inode] : f.fs.names) {
        if (!name.starts_with("./") || name == "./f1.txt")  // the one there before
            continue;
        ++made;
        EXPECT_TRUE(f.fs.inodes.at(inode).data.starts_with("data of ")) << name;
    }
    EXPECT_EQ(made, 100u);
}

// One at a time, a source is looked at once for the whole copy, and a
// name is looked up before the copy only where its numbered forms would
// not fit the folder: there a copy that could get no name is never made.
TEST(CopyRun, ASourceIsLookedAtOnceAndANameLookedUpOnlyNearTheLimit)
{
    FakeFileSystem fs;
    const std::string near(253, 'n'), longest(255, 'l');
    for (const std::string& name : {std::string("x.txt"), near, longest}) {
        fs.add_file("/a/" + name, "new " + name);
        fs.add_file("./" + name, "taken");
    }
    FakeMachine machine(1);
    FileList files{"/a/x.txt", Path("/a/" + near), Path("/a/" + longest)};
    RunServices services(fs, machine, files);
    services.prepare_copies(files);

    services.start_entry(0);
    EXPECT_TRUE(place_file(services, files[0]).has_value());
    EXPECT_EQ(std::ranges::count(fs.log, "open_path"), 1);
    EXPECT_FALSE(fs.logged("stat_name"));
    EXPECT_EQ(fs.file("./x_1.txt")->data, "new x.txt");

    services.start_entry(1);
    EXPECT_TRUE(place_file(services, files[1]).has_value());
    EXPECT_EQ(std::ranges::count(fs.log, "stat_name"), 2);  // the plain name, then its first number
    EXPECT_EQ(fs.file("./" + near + "_1")->data, "new " + near);

    services.start_entry(2);
    std::size_t before = fs.log.size();
    EXPECT_EQ(place_file(services, files[2]), std::unexpected(IoError::os(ENAMETOOLONG)));
    std::vector<std::string> calls(fs.log.begin() + static_cast<std::ptrdiff_t>(before), fs.log.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"open_path", "fstat", "stat_name", "stat_name"}));
}

// With no umask, and no default ACL narrowing what a new file gets, an
// unnamed copy is created with its source's mode and needs no fchmod;
// otherwise each copy is given its mode. Either way it has that mode.
TEST(CopyRun, ACopyIsCreatedWithItsModeWhereNothingNarrowsIt)
{
    struct Case {
        bool umask_clearable;
        std::uint32_t unnamed_mode_mask;
        bool fchmod;
    };
    for (const Case& c : {Case{false, 0777, true}, Case{true, 0777, false}, Case{true, 0750, true}}) {
        SCOPED_TRACE(::testing::Message() << "umask cleared " << c.umask_clearable << ", mask " << std::oct
                                        << c.unnamed_mode_mask);
        FakeFileSystem fs;
        fs.umask_clearable = c.umask_clearable;
        fs.unnamed_mode_mask = c.unnamed_mode_mask;
        const std::uint32_t modes[] = {0640, 0755, 0604, 0600, 0444};
        FileList files;
        for (std::size_t i = 0; i < PIPELINE_FROM_ENTRIES + 4; ++i) {
            fs.add_file("/a/f" + std::to_string(i), "data", modes[i % std::size(modes)]);
            files.push_back("/a/f" + std::to_string(i));
        }
        FakeMachine machine(1);
        RunServices services(fs, machine, files);
        EXPECT_EQ(tovel::main(services), 0);
        EXPECT_EQ(services.err, "");
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(fs.file("./f" + std::to_string(i))->status.mode, modes[i % std::size(modes)]) << i;
        EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(fs.log, "fchmod")), c.fchmod ? files.size() : 0);
    }
}

}  // namespace
}  // namespace tovel
