// The run's copies entry by entry, one at a time and through the pipeline
// of workers, against an in-memory file system.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_file_system.h"
#include "linux/copy_run.h"
#include "main.h"

namespace tovel {
namespace {

using testing::FakeFileSystem;

// The fake file system for several threads: one call at a time. A stop can
// be asked for from the test.
class LockedCalls final : public FileSystemCalls {
public:
    explicit LockedCalls(FakeFileSystem& fs) : fs_(fs) {}
    std::atomic<bool> stop{false};

#define LOCKED(call)                          \
    {                                         \
        std::lock_guard lock(mutex_);         \
        return fs_.call;                      \
    }
    std::expected<FileStatus, int> stat(const char* p) override LOCKED(stat(p))
    std::expected<FileStatus, int> stat_name(const char* p) override LOCKED(stat_name(p))
    std::expected<FileStatus, int> fstat(int fd) override LOCKED(fstat(fd))
    std::expected<FileSystemStatus, int> statfs(const char* p) override LOCKED(statfs(p))
    std::expected<void, int> getcwd(char* b, std::size_t n) override LOCKED(getcwd(b, n))
    std::expected<int, int> open_path(const char* p) override LOCKED(open_path(p))
    std::expected<int, int> reopen_for_reading(int fd) override LOCKED(reopen_for_reading(fd))
    std::expected<int, int> open_source(const char* p) override LOCKED(open_source(p))
    std::expected<void, int> clear_nonblocking(int fd) override LOCKED(clear_nonblocking(fd))
    std::expected<int, int> create_unnamed(const char* f, std::uint32_t m) override LOCKED(create_unnamed(f, m))
    std::expected<void, int> link_descriptor(int fd, const char* p) override LOCKED(link_descriptor(fd, p))
    std::expected<void, int> link_through_proc(int fd, const char* p) override LOCKED(link_through_proc(fd, p))
    std::expected<int, int> create_destination(const char* p, std::uint32_t m) override
        LOCKED(create_destination(p, m))
    std::expected<int, int> duplicate(int fd) override LOCKED(duplicate(fd))
    std::expected<void, int> close(int fd) override LOCKED(close(fd))
    std::expected<void, int> clone(int s, int d) override LOCKED(clone(s, d))
    std::expected<std::size_t, int> copy_range(int s, int d, std::size_t n) override LOCKED(copy_range(s, d, n))
    std::expected<std::size_t, int> read(int fd, std::span<std::byte> b) override LOCKED(read(fd, b))
    std::expected<std::size_t, int> write(int fd, std::span<const std::byte> b) override LOCKED(write(fd, b))
    std::expected<std::uint64_t, int> seek(int fd, std::uint64_t o, Seek w) override LOCKED(seek(fd, o, w))
    std::expected<void, int> truncate(int fd, std::uint64_t n) override LOCKED(truncate(fd, n))
    std::expected<void, int> fchmod(int fd, std::uint32_t m) override LOCKED(fchmod(fd, m))
    std::expected<void, int> futimens(int fd, Timestamp a, Timestamp m) override LOCKED(futimens(fd, a, m))
    std::expected<void, int> unlink(const char* p) override LOCKED(unlink(p))
#undef LOCKED
    bool interrupted() override { return stop.load(); }

private:
    FakeFileSystem& fs_;
    std::recursive_mutex mutex_;
};

// A machine with so many CPUs, where no disk seeks but those it is told.
class FakeMachine final : public PipelineCalls {
public:
    explicit FakeMachine(std::size_t cpus) : cpus_(cpus) {}
    std::vector<std::uint64_t> rotational_devices;
    int blocked_starts = 0;
    std::uint64_t reserved = 0;

    std::size_t cpus() override { return cpus_; }
    std::uint64_t descriptor_limit() override { return 1024; }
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
    // The library's wait on a word, a timed one looking every millisecond;
    // counted.
    std::atomic<int> waits{0}, timed_waits{0}, wakes{0};
    void wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
              std::optional<std::chrono::nanoseconds> timeout) override
    {
        ++waits;
        if (!timeout)
            return word.wait(expected);
        ++timed_waits;
        auto end = std::chrono::steady_clock::now() + *timeout;
        while (word.load() == expected && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void wake(const std::atomic<std::uint32_t>& word) override
    {
        ++wakes;
        const_cast<std::atomic<std::uint32_t>&>(word).notify_all();
    }

private:
    std::size_t cpus_;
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

RunResult run_with(std::size_t cpus, bool* pipelined = nullptr)
{
    Fixture f;
    LockedCalls calls(f.fs);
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
}

// The workers start with every signal blocked, the descriptor table grown
// first; one disk that seeks, or a short list, keeps the copies one at a
// time.
TEST(CopyRun, WhereAPipelineIsUsed)
{
    struct Case {
        const char* what;
        std::size_t entries;
        std::size_t cpus;
        std::vector<std::uint64_t> rotational;
        bool pipelined;
    };
    const Case cases[] = {
        {"a long list", 40, 8, {}, true},
        {"a short list", 15, 8, {}, false},
        {"one CPU", 40, 1, {}, false},
        {"the sources on a disk that seeks", 40, 8, {7}, false},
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
        CopyRun run(calls, machine);
        run.start(files);
        EXPECT_EQ(run.pipelined(), c.pipelined);
        EXPECT_EQ(machine.blocked_starts, c.pipelined ? 1 : 0);
        EXPECT_EQ(machine.reserved > 0, c.pipelined);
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
        std::uint64_t limit;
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
        PipelinePlan plan = plan_pipeline(c.entries, c.unnamed, c.rotational, c.cpus, c.limit);
        SCOPED_TRACE(::testing::Message() << c.entries << " entries, " << c.cpus << " CPUs, limit " << c.limit);
        EXPECT_EQ(plan.workers, c.workers);
        EXPECT_EQ(plan.small_workers, c.small_workers);
        EXPECT_EQ(plan.window, c.window);
    }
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

}  // namespace
}  // namespace tovel
