// The copies of one run, entry by entry, in the list's order: one at a
// time, or, for a long list on fast disks, filled ahead by worker threads
// while the run names them strictly in order. What the run shows is the
// same either way: the names, every line and its order, the status.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "linux/file_system.h"
#include "progress.h"
#include "services.h"

namespace tovel {

// What the machine offers a pipeline, one thin call each.
class PipelineCalls {
public:
    virtual ~PipelineCalls() = default;
    // The CPUs this process may run on.
    virtual std::size_t cpus() = 0;
    // How many descriptors the process may hold.
    virtual std::uint64_t descriptor_limit() = 0;
    // How many it holds now; none when that cannot be told.
    virtual std::optional<std::uint64_t> descriptors_open() = 0;
    // Grows the descriptor table to hold `count` descriptors now: grown by
    // a process that runs threads, it makes every later open slower.
    virtual void reserve_descriptors(std::uint64_t count) = 0;
    // Runs `start` with every signal blocked in the calling thread: the
    // threads it starts inherit that, and never take a signal meant for
    // the naming thread. `start` throws nothing.
    virtual void with_signals_blocked(const std::function<void()>& start) = 0;
    // Whether the block device holding the file system `device` seeks
    // (rotational); none for what is no block device (tmpfs, NFS).
    virtual std::optional<bool> rotational(std::uint64_t device) = 0;
    // Sleeps while `word` holds `expected`, until woken by wake, or for at
    // most `timeout` when one is given; it may also return early. Never
    // spins: the workers have every CPU but the sleeper's.
    virtual void wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                      std::optional<std::chrono::nanoseconds> timeout) = 0;
    // Wakes every thread that sleeps in wait on `word`.
    virtual void wake(const std::atomic<std::uint32_t>& word) = 0;
};

// The shape of a pipeline; 0 workers: one at a time.
struct PipelinePlan {
    std::size_t workers = 0;        // started
    std::size_t small_workers = 0;  // of them, those that copy while the files are small
    std::size_t window = 0;         // entries filled ahead of the one being named, at most
};

// From this many entries on, copies are filled ahead...
inline constexpr std::size_t PIPELINE_FROM_ENTRIES = 16;
// ...by at most this many workers while the files are small (beyond it,
// the one naming thread's linkat is the limit, and each link gets slower)...
inline constexpr std::size_t PIPELINE_WORKERS = 4;
// ...on ext4, this many: each of its links of an unnamed file waits on the
// unnamed files being made, so that more workers slow the names (10,000
// files of 4 KiB measured 0.47 of cp's time with two, 0.52 with four)...
inline constexpr std::size_t PIPELINE_EXT4_WORKERS = 2;
// ...and this many while most of the window is large files, where the
// copies and not the names are the limit...
inline constexpr std::size_t PIPELINE_LARGE_FILE_WORKERS = 8;
// ...at most this many entries ahead, each holding two descriptors.
inline constexpr std::size_t PIPELINE_WINDOW = 64;
// A file from this size on counts as large.
inline constexpr std::uint64_t PIPELINE_LARGE_FILE = std::uint64_t{256} << 10;

// Where a pipeline pays: a long list, a folder that takes unnamed files,
// more than one CPU, and no disk that seeks among the sources' and the
// destination's (parallel reads there make the disk seek). Its window
// holds what the descriptors still free can hold. `small_file_workers`:
// the most for small files on the destination's file system.
[[nodiscard]] PipelinePlan plan_pipeline(std::size_t entries, bool unnamed_files, bool any_rotational,
                                         std::size_t cpus, std::uint64_t descriptors_free,
                                         std::size_t small_file_workers = PIPELINE_WORKERS);
// The most workers for small files on a file system of this type (statfs's
// f_type).
[[nodiscard]] std::size_t small_file_workers(std::uint64_t file_system_type);

// Whether an error may be the pipeline's own doing: room (ENOSPC, EDQUOT)
// or descriptors (EMFILE, ENFILE) that copies filled ahead hold.
[[nodiscard]] bool held_by_copies_ahead(const IoError& error);

// The copies of one run. Asked about one entry after another; each
// entry's questions concern the source of the entry last started.
//
// A copy filled ahead is a guess, and only the entry's own turn may fail
// it: a guess that failed (a source not there yet, which an earlier copy
// of the run may make; no descriptor; no room; any other error) is no
// answer, and the entry is done again at its turn, as one at a time. When
// a guess or the answer at the turn fails in a way that copies filled
// ahead may have caused (see held_by_copies_ahead), they are all
// abandoned first, and the run goes on one at a time. The names, the
// lines and their order are then those of a run one at a time.
class CopyRun {
public:
    CopyRun(FileSystemCalls& calls, PipelineCalls& machine);
    CopyRun(const CopyRun&) = delete;
    CopyRun& operator=(const CopyRun&) = delete;
    ~CopyRun();

    // Learns the destination folder and, for a long list, starts the
    // workers. `files` outlives the run.
    void start(const FileList& files);
    // The entry whose source is asked about next. In a pipeline, waits for
    // its copy; a stop ends the wait, and its copy is then abandoned.
    void start_entry(std::size_t index);
    // Whether a name must be taken to be taken: see name_settled_by_copy.
    [[nodiscard]] bool name_taken(PathView destination);
    // Whether the current entry's source is not there; looks at it once.
    [[nodiscard]] bool source_missing(PathView source);
    // Copies the current entry's source to destination (its data once,
    // whatever the names tried), never replacing.
    [[nodiscard]] std::expected<std::uint64_t, IoError> copy(PathView source, PathView destination);
    // The copies are over: the workers, done, are waited for.
    void finish();
    // Told how the current copy goes: the bytes so far and the size.
    void on_progress(CopyProgress progress) { progress_ = std::move(progress); }
    // Told, while start_entry waits for a worker, how that worker's copy of
    // the entry goes.
    void on_wait(CopyProgress progress) { waiting_ = std::move(progress); }
    // What the workers have done so far: every byte they copied, the sizes
    // of the entries they looked at. Nothing without a pipeline.
    [[nodiscard]] AheadCounts ahead() const;
    // Whether copies are filled ahead in this run.
    [[nodiscard]] bool pipelined() const { return pipelined_; }

private:
    class Pipeline;

    SourceCopy& current(PathView source);
    // Where `error` may be for want of what the copies filled ahead hold
    // (see held_by_copies_ahead): the workers end, every copy filled ahead
    // goes, and the run goes on one at a time. The current entry's copy,
    // should a worker have filled it, is kept.
    bool abandoned_for(const IoError& error);
    void abandon_pipeline();

    FileSystemCalls& calls_;
    PipelineCalls& machine_;
    CopyPlace place_;
    std::optional<SourceCopy> own_;     // one at a time: the current entry's copy
    SourceCopy* current_ = nullptr;     // the current entry's copy, wherever it is
    std::unique_ptr<Pipeline> pipeline_;
    bool pipelined_ = false;
    CopyProgress progress_;
    CopyProgress waiting_;
};

// The machine as the real process sees it.
PipelineCalls& posix_pipeline_calls();
// Whether the block device `device` seeks, as a sysfs mounted with its
// dev/block folder at sys_dev_block says: a partition's disk answers for
// it. None for what is no block device there.
[[nodiscard]] std::optional<bool> block_device_rotational(const std::string& sys_dev_block, std::uint64_t device);

}  // namespace tovel
