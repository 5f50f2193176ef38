#include "linux/copy_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

namespace tovel {
namespace {

using namespace std::chrono_literals;

// How long the naming thread waits for a worker before it looks again for
// a stop and tells the progress.
constexpr auto WAIT_STEP = 50ms;
// The descriptors kept free beside the pipeline's: the naming thread's own
// copy, the C library's.
constexpr std::uint64_t KEPT_DESCRIPTORS = 32;
// The entries named before the workers that wait for a free slot are woken.
constexpr std::size_t RELEASE_BATCH = 16;
// The entries past the one it waits for that the naming thread lets the
// workers fill before it is woken, while the files are small.
constexpr std::size_t WAIT_AHEAD = 12;
// The unit in which CPUs share memory.
constexpr std::size_t CACHE_LINE = 64;
// A worker holds the source as a path, for reading and the copy at once.
constexpr std::uint64_t DESCRIPTORS_PER_WORKER = 3;
// An entry filled ahead holds its source and its copy.
constexpr std::uint64_t DESCRIPTORS_PER_ENTRY = 2;
// The sources' folders looked at to find the disks they are on; a paste
// comes from one folder as a rule.
constexpr std::size_t FOLDERS_LOOKED_AT = 64;

// Whether the worker fills the entry's copy, or only looks: the run names
// no copy for an entry that it refuses, nor under a name that is no name.
bool worth_filling(const FileEntry& entry)
{
    if (entry.refusal)
        return false;
    auto name = path_file_name(entry.path);
    return name && !path_name_is_unsafe(*name);
}

}  // namespace

std::size_t small_file_workers(std::uint64_t file_system_type)
{
    constexpr std::uint64_t EXT4 = 0xEF53;
    return file_system_type == EXT4 ? PIPELINE_EXT4_WORKERS : PIPELINE_WORKERS;
}

PipelinePlan plan_pipeline(std::size_t entries, bool unnamed_files, bool any_rotational, std::size_t cpus,
                           std::uint64_t descriptors_free, std::size_t small_file_workers)
{
    if (entries < PIPELINE_FROM_ENTRIES || !unnamed_files || any_rotational || cpus < 2)
        return {};
    // The naming thread keeps a CPU of its own. The workers for large files
    // only where the descriptors leave a window of two entries a worker.
    std::size_t small_workers = std::min(small_file_workers, cpus - 1);
    for (std::size_t workers = std::min(PIPELINE_LARGE_FILE_WORKERS, cpus - 1);; workers = small_workers) {
        std::uint64_t needed = KEPT_DESCRIPTORS + DESCRIPTORS_PER_WORKER * workers;
        if (descriptors_free > needed) {
            auto window = static_cast<std::size_t>(
                std::min<std::uint64_t>(PIPELINE_WINDOW, (descriptors_free - needed) / DESCRIPTORS_PER_ENTRY));
            if (window >= 2 * workers)
                return {workers, small_workers, window};
        }
        if (workers == small_workers)
            return {};
    }
}

bool held_by_copies_ahead(const IoError& error)
{
    if (!error.is_os())
        return false;
    switch (error.code()) {
    case ENOSPC:
    case EDQUOT:
    case EMFILE:
    case ENFILE:
        return true;
    default:
        return false;
    }
}

// A ring of `window` slots, one entry's copy each. Workers take the next
// entry, wait until its slot is free (the entry `window` before it has been
// named), look at its source and fill its copy; the naming thread takes the
// slots in list order. Each slot's state word says which entry it holds
// once its worker is done with it, so the order is the ring's, never a
// lock's. Every wait sleeps on a word (never spins), and a sleeper is woken
// only when it said it sleeps: the naming thread pays a wake-up only every
// RELEASE_BATCH names. Workers block every signal; a stop is the naming
// thread's alone, and it abandons what is in flight by ending the process.
// The naming thread starts the first worker, which starts the others: a
// thread's start costs about what a few names do. A worker that cannot be
// started leaves fewer workers; with none, the run goes one at a time.
//
// The workers beyond the plan's small_workers are started with the first
// large file, and copy only while most of the entries in the window are
// large files: small files are named no faster with more of them.
class CopyRun::Pipeline {
public:
    Pipeline(const FileList& files, const CopyPlace& place, FileSystemCalls& calls, PipelineCalls& machine,
             PipelinePlan plan, std::uint64_t descriptors_open)
        : files_(files), place_(place), calls_(calls), machine_(machine),
          slots_(std::make_unique<Slot[]>(plan.window)), window_(plan.window), small_workers_(plan.small_workers),
          planned_workers_(plan.workers), workers_(std::make_unique<std::jthread[]>(plan.workers))
    {
        machine.reserve_descriptors(descriptors_open + KEPT_DESCRIPTORS + DESCRIPTORS_PER_WORKER * plan.workers +
                                    DESCRIPTORS_PER_ENTRY * plan.window);
        // One worker, started with every signal blocked; it starts the
        // others (a thread takes its starter's signal mask), so that the
        // naming thread writes the listing meanwhile.
        machine.with_signals_blocked([&] { start_workers(0, 1); });
    }

    [[nodiscard]] bool started() const { return started_.load(std::memory_order_acquire) > 0; }

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    ~Pipeline()
    {
        stop_.request_stop();
        // Every worker that waits, for a free slot or for large files, goes
        // on, and sees the stop.
        released_.store(SIZE_MAX);
        release_word_.fetch_add(1);
        machine_.wake(release_word_);
        wide_word_.fetch_add(1);
        machine_.wake(wide_word_);
        // Workers start workers of a higher index only: once those below
        // are joined, no more are started.
        for (std::size_t i = 0; i < started_.load(std::memory_order_acquire); ++i)
            workers_[i].join();
    }

    // The copy of entry `index` once its worker is done with it, or none
    // when a stop comes first.
    SourceCopy* wait_for(std::size_t index, const CopyProgress& progress)
    {
        Slot& slot = slots_[index % window_];
        if (filled(slot, index))
            return &*slot.copy;
        // The time is the workers': until the entry is filled, the copies
        // named and held back are closed here, one at a time, rather than
        // by the workers that fill their slots next.
        close_named_until_filled(slot, index);
        if (filled(slot, index))
            return &*slot.copy;
        // About to wait: every worker that can go on, goes on.
        if (woken_at_ != index) {
            woken_at_ = index;
            wake_released();
        }
        // Small files: the workers are the limit here, and the naming thread
        // sleeps until a few entries on are filled too (one sleep at most,
        // should that one be a large file), so that they pay one wake-up for
        // several names.
        if (!wide()) {
            std::size_t ahead = std::min({index + WAIT_AHEAD, files_.size() - 1, index + window_ - 1});
            if (!sleep_until_filled(ahead, index, progress, true))
                return nullptr;
        }
        if (!sleep_until_filled(index, index, progress, false))
            return nullptr;
        return &*slot.copy;
    }

    AheadCounts ahead() const
    {
        return {bytes_copied_.load(std::memory_order_relaxed), entries_sized_.load(std::memory_order_relaxed),
                bytes_sized_.load(std::memory_order_relaxed)};
    }

    // Entries before `index` are named. Their slots may be filled again
    // once released: the last quarter of the window's named entries are
    // held back, so that the naming thread can close their copies when it
    // must wait anyway (a slot's worker closes what it holds otherwise).
    // Workers that wait for a slot are woken a batch at a time: a wake-up
    // a file would cost the naming thread more than a link does.
    void release_before(std::size_t index)
    {
        named_ = index;
        std::size_t held_back = window_ / 4;
        if (index > released_.load(std::memory_order_relaxed) + held_back)
            released_.store(index - held_back);
        if (index >= woken_at_ + RELEASE_BATCH) {
            woken_at_ = index;
            wake_released();
        }
    }

private:
    // A slot's state: the entry it holds, plus one, shifted past the bit
    // that says the naming thread sleeps on it. An entry's state equals
    // only its own among the entries a slot can hold at a time.
    static constexpr std::uint32_t WAITED = 1;
    static std::uint32_t state_of(std::size_t index) { return static_cast<std::uint32_t>(index + 1) << 1; }

    // Each on a cache line of its own, as are the words below that the
    // naming thread and the workers each write often: a line written by one
    // thread and read by another moves between their CPUs.
    struct alignas(CACHE_LINE) Slot {
        std::atomic<std::uint32_t> state{0};
        std::atomic<std::size_t> entry{0};  // the entry being filled, plus one
        std::atomic<std::uint64_t> copied{0};
        std::atomic<std::uint64_t> size{0};
        bool large = false;                 // the copy held is of a large file
        std::optional<SourceCopy> copy;
    };

    // Sleeps until entry `index` is filled (or, `once`, at most one sleep),
    // telling the progress of entry `shown`; false on a stop.
    bool sleep_until_filled(std::size_t index, std::size_t shown, const CopyProgress& progress, bool once)
    {
        Slot& slot = slots_[index % window_];
        const Slot& current = slots_[shown % window_];
        const std::uint32_t held = state_of(index);
        std::uint32_t state = slot.state.load(std::memory_order_acquire);
        while ((state & ~WAITED) != held) {
            if (calls_.interrupted())
                return false;
            if (progress && current.entry.load(std::memory_order_relaxed) == shown + 1)
                progress(current.copied.load(std::memory_order_relaxed),
                         current.size.load(std::memory_order_relaxed));
            // Told first, so that the worker that fills it wakes this thread.
            if ((state & WAITED) == 0 &&
                !slot.state.compare_exchange_strong(state, state | WAITED, std::memory_order_acquire))
                continue;
            // Timed: a stop is heard and the progress told while a worker
            // copies a large file or waits in a call that cannot be cut short.
            machine_.wait(slot.state, state | WAITED, WAIT_STEP);
            if (once)
                break;
            state = slot.state.load(std::memory_order_acquire);
        }
        return true;
    }

    // Starts workers `from` to `to` (less one), as many as the process
    // allows: a thread refused (RLIMIT_NPROC, a cgroup's pids.max) leaves
    // fewer.
    void start_workers(std::size_t from, std::size_t to)
    {
        for (std::size_t i = from; i < to && !stop_.stop_requested(); ++i) {
            try {
                workers_[i] = std::jthread([this, i] { work(i, stop_.get_token()); });
            } catch (const std::system_error&) {
                return;
            }
            started_.store(i + 1, std::memory_order_release);
        }
    }

    static bool filled(const Slot& slot, std::size_t index)
    {
        return (slot.state.load(std::memory_order_acquire) & ~WAITED) == state_of(index);
    }

    // Closes the copies of the named entries held back, oldest first, and
    // releases their slots, until entry `index` (in `awaited`) is filled.
    void close_named_until_filled(const Slot& awaited, std::size_t index)
    {
        for (std::size_t entry = released_.load(std::memory_order_relaxed); entry < named_; ++entry) {
            if (filled(awaited, index))
                return;
            Slot& slot = slots_[entry % window_];
            if (slot.copy) {
                count_out(slot);
                slot.copy.reset();
            }
            released_.store(entry + 1);
        }
    }

    void wake_released()
    {
        if (sleepers_.load() == 0)
            return;
        release_word_.fetch_add(1);
        machine_.wake(release_word_);
    }

    // Waits until entry `index`'s slot is free; false on a stop.
    bool wait_for_slot(std::size_t index, const std::stop_token& stop)
    {
        auto free = [&] {
            std::size_t released = released_.load();
            return index < released || index - released < window_;
        };
        while (!free()) {
            std::uint32_t word = release_word_.load();
            sleepers_.fetch_add(1);
            if (!free())
                machine_.wait(release_word_, word, std::nullopt);
            sleepers_.fetch_sub(1);
        }
        return !stop.stop_requested();
    }

    // Whether most entries in the window are large files.
    [[nodiscard]] bool wide() const { return 2 * large_.load() > held_.load(); }

    // A worker beyond the small workers waits while the files are small;
    // false on a stop.
    bool wait_until_wide(const std::stop_token& stop)
    {
        if (wide())
            return !stop.stop_requested();
        parked_.fetch_add(1);
        for (;;) {
            std::uint32_t word = wide_word_.load();
            if (wide() || stop.stop_requested())
                break;
            machine_.wait(wide_word_, word, std::nullopt);
        }
        parked_.fetch_sub(1);
        return !stop.stop_requested();
    }

    // The slot's copy is taken into the count of the window; the workers
    // that wait for large files go on once most of it is.
    void count_in(const Slot& slot)
    {
        held_.fetch_add(1);
        if (slot.large)
            large_.fetch_add(1);
        if (parked_.load() > 0 && wide()) {
            wide_word_.fetch_add(1);
            machine_.wake(wide_word_);
        }
    }

    void count_out(const Slot& slot)
    {
        held_.fetch_sub(1);
        if (slot.large)
            large_.fetch_sub(1);
    }

    void work(std::size_t worker, std::stop_token stop)
    {
        if (worker == 0)
            start_workers(1, std::min(small_workers_, planned_workers_));
        // What this worker learns of the file systems is its own.
        CopyPlace place = place_;
        for (;;) {
            if (worker >= small_workers_ && !wait_until_wide(stop))
                return;
            std::size_t index = next_.fetch_add(1);
            if (index >= files_.size())
                return;
            if (!wait_for_slot(index, stop))
                return;

            Slot& slot = slots_[index % window_];
            // Closing what the slot held (named by now) is the worker's
            // cost, not the naming thread's.
            if (slot.copy)
                count_out(slot);
            slot.copy.reset();
            slot.copied.store(0, std::memory_order_relaxed);
            slot.size.store(0, std::memory_order_relaxed);
            slot.entry.store(index + 1, std::memory_order_relaxed);

            const auto& entry = files_[index];
            SourceCopy copy(entry.path);
            if (!entry.refusal) {
                copy.look(calls_);
                slot.size.store(copy.size(), std::memory_order_relaxed);
                if (worth_filling(entry) && !copy.missing())
                    copy.fill(place, calls_, [&slot, this, counted = std::uint64_t{0}](std::uint64_t copied,
                                                                                      std::uint64_t) mutable {
                        slot.copied.store(copied, std::memory_order_relaxed);
                        if (copied > counted)
                            bytes_copied_.fetch_add(copied - counted, std::memory_order_relaxed);
                        counted = std::max(counted, copied);
                    });
            }
            bytes_sized_.fetch_add(copy.size(), std::memory_order_relaxed);
            entries_sized_.fetch_add(1, std::memory_order_relaxed);
            slot.large = copy.size() >= PIPELINE_LARGE_FILE;
            // The workers beyond the small workers, once there are large files.
            if (slot.large && started_.load(std::memory_order_acquire) == small_workers_ &&
                !large_workers_asked_.exchange(true))
                start_workers(small_workers_, planned_workers_);
            slot.copy.emplace(std::move(copy));
            count_in(slot);
            if (slot.state.exchange(state_of(index), std::memory_order_acq_rel) & WAITED)
                machine_.wake(slot.state);
        }
    }

    const FileList& files_;
    const CopyPlace place_;
    FileSystemCalls& calls_;
    PipelineCalls& machine_;
    std::unique_ptr<Slot[]> slots_;
    std::size_t window_;
    std::size_t small_workers_;
    std::size_t planned_workers_;
    alignas(CACHE_LINE) std::atomic<std::size_t> next_{0};  // the next entry a worker takes
    // The naming thread's: written with every name.
    alignas(CACHE_LINE) std::atomic<std::size_t> released_{0};
    std::size_t named_ = 0;     // the entries named: those below this index
    std::size_t woken_at_ = 0;  // released_ when the workers were last woken
    alignas(CACHE_LINE) std::atomic<std::uint32_t> release_word_{0};  // moves on each wake-up of the workers waiting for a slot
    std::atomic<std::size_t> sleepers_{0};        // the workers waiting for a slot
    std::atomic<std::uint32_t> wide_word_{0};     // moves on each wake-up of the workers waiting for large files
    std::atomic<std::size_t> parked_{0};          // the workers waiting for large files
    // Written by the workers with every file.
    alignas(CACHE_LINE) std::atomic<std::size_t> held_{0};  // the filled copies the slots hold
    std::atomic<std::size_t> large_{0};                     // of them, of large files
    // For the progress line: the bytes the workers copied, the entries they
    // looked at and their sizes.
    std::atomic<std::uint64_t> bytes_copied_{0};
    std::atomic<std::size_t> entries_sized_{0};
    std::atomic<std::uint64_t> bytes_sized_{0};
    // Stopped when the pipeline ends.
    std::stop_source stop_;
    std::unique_ptr<std::jthread[]> workers_;
    std::atomic<std::size_t> started_{0};  // the workers started: those below this index
    std::atomic<bool> large_workers_asked_{false};
};

CopyRun::CopyRun(FileSystemCalls& calls, PipelineCalls& machine) : calls_(calls), machine_(machine) {}

CopyRun::~CopyRun() = default;

void CopyRun::start(const FileList& files)
{
    auto folder = calls_.statfs(".");
    if (folder)
        place_ = copy_place(*folder);
    if (files.size() < PIPELINE_FROM_ENTRIES)
        return;

    // Whether the folder takes unnamed files, asked once for the run; and,
    // with no umask, whether one gets all the bits it is created with (a
    // default ACL may narrow them).
    bool unnamed = false;
    const bool no_umask = calls_.clear_umask();
    if (auto probe = calls_.create_unnamed(".", 0777); probe) {
        unnamed = true;
        if (no_umask) {
            auto status = calls_.fstat(*probe);
            place_.unnamed_mode_exact = status && (status->mode & 0777) == 0777;
        }
        static_cast<void>(calls_.close(*probe));
    }
    // The disks of the destination and of the sources' folders.
    bool rotational = false;
    std::vector<std::uint64_t> devices;
    auto look_at_folder = [&](PathView folder) {
        std::string c_path(folder);
        auto status = calls_.stat(c_path.c_str());
        if (!status || std::ranges::find(devices, status->device) != devices.end())
            return;
        devices.push_back(status->device);
        rotational = rotational || machine_.rotational(status->device).value_or(false);
    };
    look_at_folder(".");
    std::vector<Path> folders;
    for (std::size_t i = 0; i < files.size() && folders.size() < FOLDERS_LOOKED_AT && !rotational; ++i) {
        const auto& entry = files[i];
        if (entry.refusal)
            continue;
        auto parent = path_parent(entry.path);
        if (!parent || parent->empty() || parent->find('\0') != PathView::npos ||
            std::ranges::find(folders, *parent) != folders.end())
            continue;
        folders.emplace_back(*parent);
        look_at_folder(*parent);
    }

    // The descriptors still free: a parent may leave many open. Where they
    // cannot be counted, none are assumed free.
    std::uint64_t limit = machine_.descriptor_limit();
    std::uint64_t open = machine_.descriptors_open().value_or(limit);
    PipelinePlan plan =
        plan_pipeline(files.size(), unnamed, rotational, machine_.cpus(), limit > open ? limit - open : 0,
                      folder ? small_file_workers(folder->type) : PIPELINE_WORKERS);
    if (plan.workers == 0)
        return;
    pipeline_ = std::make_unique<Pipeline>(files, place_, calls_, machine_, plan, open);
    if (!pipeline_->started())
        pipeline_.reset();
    pipelined_ = pipeline_ != nullptr;
}

void CopyRun::start_entry(std::size_t index)
{
    own_.reset();
    current_ = nullptr;
    if (!pipeline_)
        return;
    pipeline_->release_before(index);
    // A guess that failed is no answer: the entry is done at its turn, as
    // one at a time (and a stop leaves none).
    SourceCopy* guess = pipeline_->wait_for(index, waiting_);
    if (guess == nullptr)
        return;
    if (const IoError* failure = guess->failure())
        static_cast<void>(abandoned_for(*failure));
    else
        current_ = guess;
}

bool CopyRun::abandoned_for(const IoError& error)
{
    if (!pipeline_ || !held_by_copies_ahead(error))
        return false;
    abandon_pipeline();
    return true;
}

void CopyRun::abandon_pipeline()
{
    if (current_ != nullptr && !(own_ && current_ == &*own_)) {
        SourceCopy kept(std::move(*current_));
        own_.emplace(std::move(kept));
        current_ = &*own_;
    }
    pipeline_.reset();
}

AheadCounts CopyRun::ahead() const { return pipeline_ ? pipeline_->ahead() : AheadCounts{}; }

void CopyRun::finish()
{
    own_.reset();
    current_ = nullptr;
    pipeline_.reset();
}

SourceCopy& CopyRun::current(PathView source)
{
    if (current_ == nullptr) {
        own_.emplace(source);
        current_ = &*own_;
    }
    return *current_;
}

bool CopyRun::name_taken(PathView destination)
{
    if (name_settled_by_copy(destination, place_))
        return false;
    return path_exists(destination, calls_);
}

bool CopyRun::source_missing(PathView source)
{
    SourceCopy& copy = current(source);
    copy.look(calls_);
    return copy.missing();
}

std::expected<std::uint64_t, IoError> CopyRun::copy(PathView source, PathView destination)
{
    auto placed = current(source).place_at(destination, place_, calls_, progress_);
    if (placed || !abandoned_for(placed.error()))
        return placed;
    // Done again without what the copies filled ahead held.
    if (current_->failure() != nullptr) {
        own_.emplace(source);
        current_ = &*own_;
    }
    return current_->place_at(destination, place_, calls_, progress_);
}

}  // namespace tovel
