// The decisions of the Linux file layer, over FileSystemCalls.
#include "linux/file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace tovel {
namespace {

using namespace std::chrono_literals;

// Room for every path the kernel takes (PATH_MAX, the NUL counted), so
// that a copy needs no allocation to hand its paths over.
constexpr std::size_t INLINE_PATH_BYTES = 4096;
// One read/write buffer for each thread that copies (in its CopyPlace);
// 1 MiB copies as fast as copy_file_range does, and takes a slow disk well
// under a second.
constexpr std::size_t COPY_BUFFER_BYTES = std::size_t{1} << 20;
// A piece of copy_file_range runs to its end once begun, so a stop (and
// the progress line) waits for it: each is sized to take about this long at
// the rate measured so far, between the first piece and the largest.
constexpr auto PIECE_TIME = 200ms;
constexpr std::uint64_t FIRST_PIECE_BYTES = std::uint64_t{4} << 20;
constexpr std::uint64_t LARGEST_PIECE_BYTES = std::uint64_t{64} << 20;
constexpr std::size_t FIRST_CWD_BYTES = 1024;
constexpr std::uint32_t PERMISSION_BITS = 0777;
// The copy is private to its owner until it is complete; it then gets the
// source's bits (an unnamed one keeps them when it is named).
constexpr std::uint32_t CREATION_MODE = 0600;
// The longest suffix a numbered name adds: "_999".
constexpr std::size_t NUMBER_SUFFIX_BYTES = 4;

std::unexpected<IoError> os_error(int code) { return std::unexpected(IoError::os(code)); }

// A path as the kernel takes it: NUL-terminated, in place for any path the
// kernel accepts.
class CPath {
public:
    explicit CPath(PathView path) : valid_(path.find('\0') == PathView::npos)
    {
        if (path.size() < INLINE_PATH_BYTES) {
            std::memcpy(inline_, path.data(), path.size());
            inline_[path.size()] = '\0';
        } else {
            // Longer than the kernel takes: it says so (ENAMETOOLONG).
            long_.assign(path);
        }
    }
    CPath(const CPath&) = delete;
    CPath& operator=(const CPath&) = delete;

    bool valid() const { return valid_; }
    const char* get() const { return long_.empty() ? inline_ : long_.c_str(); }

private:
    bool valid_;
    char inline_[INLINE_PATH_BYTES];
    std::string long_;
};

// The owner of a descriptor that the calls gave.
class Descriptor {
public:
    Descriptor(FileSystemCalls& calls, int fd) : calls_(calls), fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ != -1)
            static_cast<void>(calls_.close(fd_));
    }

    int get() const { return fd_; }
    // Closes now, with the result: a late write error may show only here.
    std::expected<void, int> close() { return calls_.close(std::exchange(fd_, -1)); }

private:
    FileSystemCalls& calls_;
    int fd_;
};

// A descriptor held in a SourceCopy: closed now, its failure of no
// consequence (a source, or a copy that is abandoned or named already).
void close_quietly(FileSystemCalls* calls, int& fd)
{
    if (fd != -1)
        static_cast<void>(calls->close(std::exchange(fd, -1)));
}

// copy_file_range failing at once with one of these means it cannot be used
// for this pair of files (other file systems, no support, an older kernel),
// not that the copy failed.
bool range_unavailable(int code)
{
    switch (code) {
    case EXDEV:
    case EOPNOTSUPP:
    case ENOSYS:
    case EINVAL:
    case EBADF:
    case EPERM:
    case ETXTBSY:
        return true;
    default:
        return false;
    }
}

// FICLONE refused for what the file systems are, not for this file: it is
// not asked again for files of that source's file system.
bool clone_unavailable(int code)
{
    return code == EOPNOTSUPP || code == EXDEV || code == EINVAL || code == ENOTTY || code == ENOSYS;
}

// O_TMPFILE refused: the file system cannot make a file without a name
// (vfat, exFAT, NFS, CIFS, most FUSE file systems say EOPNOTSUPP), or the
// kernel does not know the flag (it then sees a directory opened for
// writing: EISDIR) or rejects it (EINVAL).
bool unnamed_unavailable(int code) { return code == EOPNOTSUPP || code == EISDIR || code == EINVAL; }

// linkat refused for the unnamed file both ways: no /proc to link through
// (ENOENT), or a file system that makes no links at all.
bool naming_unavailable(int code)
{
    return code == ENOENT || code == EPERM || code == EOPNOTSUPP || code == ENOSYS;
}

// A file system that keeps no permission bits (many FUSE ones) has no
// chmod at all; the copy has the bits the file system gives every file.
bool modes_unsupported(int code) { return code == ENOSYS || code == EOPNOTSUPP; }

IoError abandoned() { return IoError::os(EINTR); }

std::expected<void, IoError> write_all(int fd, std::span<const std::byte> bytes, FileSystemCalls& calls)
{
    while (!bytes.empty()) {
        auto written = calls.write(fd, bytes);
        if (!written)
            return os_error(written.error());
        if (*written == 0)
            return std::unexpected(IoError::classified(ErrorKind::WriteZero, "Failed to write the whole buffer"));
        bytes = bytes.subspan(*written);
    }
    return {};
}

constexpr std::uint64_t TO_THE_END = ~std::uint64_t{0};

// Moves bytes from the source's offset to the destination's, by the
// in-kernel copy while the file systems take it, else by reading and
// writing; looks for an interruption before every piece, and tells the
// progress after it.
class DataMover {
public:
    DataMover(int source, int destination, std::uint64_t size, CopyPlace& place, FileSystemCalls& calls,
              const CopyProgress& progress)
        : source_(source), destination_(destination), size_(size), place_(place), calls_(calls), progress_(progress)
    {
    }

    // Up to limit bytes, fewer when the source ends first.
    std::expected<std::uint64_t, IoError> move(std::uint64_t limit)
    {
        std::uint64_t moved = 0;
        while (moved < limit) {
            if (calls_.interrupted())
                return std::unexpected(abandoned());
            auto piece = by_range_ ? by_range(limit - moved) : by_reading(limit - moved);
            if (!piece)
                return piece;
            if (*piece == 0)
                break;
            moved += *piece;
            copied_ += *piece;
            if (progress_)
                progress_(copied_, size_);
        }
        return moved;
    }

    // The offsets are set to `offset`: past a hole, the progress tells
    // how far into the file the copy is.
    void move_to(std::uint64_t offset) { copied_ = offset; }
    // From here on by reading and writing.
    void read_from_now_on() { by_range_ = false; }
    // Whether copy_file_range gave the end at once: some file systems give
    // no data that way (proc, sysfs).
    bool range_gave_nothing() const { return by_range_ && !range_worked_; }

private:
    // As long as PIECE_TIME at the rate measured so far.
    std::uint64_t piece_bytes() const
    {
        auto seconds = std::chrono::duration<double>(place_.time_taken).count();
        if (place_.bytes_timed < FIRST_PIECE_BYTES || seconds <= 0)
            return FIRST_PIECE_BYTES;
        double rate = static_cast<double>(place_.bytes_timed) / seconds;
        auto bytes = static_cast<std::uint64_t>(rate * std::chrono::duration<double>(PIECE_TIME).count());
        return std::clamp(bytes, COPY_BUFFER_BYTES, LARGEST_PIECE_BYTES);
    }

    std::expected<std::uint64_t, IoError> by_range(std::uint64_t limit)
    {
        std::uint64_t piece = piece_bytes();
        // A piece that the file ends within is not worth the clock.
        bool timed = limit > piece;
        auto start = timed ? calls_.now() : FileSystemCalls::Clock::time_point{};
        auto moved = calls_.copy_range(source_, destination_, static_cast<std::size_t>(std::min(limit, piece)));
        if (!moved) {
            if (!range_worked_ && range_unavailable(moved.error())) {
                by_range_ = false;
                return by_reading(limit);
            }
            return os_error(moved.error());
        }
        if (timed) {
            place_.time_taken += calls_.now() - start;
            place_.bytes_timed += *moved;
        }
        range_worked_ = range_worked_ || *moved > 0;
        return *moved;
    }

    std::expected<std::uint64_t, IoError> by_reading(std::uint64_t limit)
    {
        std::span<std::byte> buffer = place_.buffer.get();
        if (buffer.empty())
            return os_error(ENOMEM);
        buffer = buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(limit, buffer.size())));
        auto got = calls_.read(source_, buffer);
        if (!got)
            return os_error(got.error());
        if (auto written = write_all(destination_, buffer.first(*got), calls_); !written)
            return std::unexpected(written.error());
        return *got;
    }

    int source_;
    int destination_;
    std::uint64_t size_;
    CopyPlace& place_;
    FileSystemCalls& calls_;
    const CopyProgress& progress_;
    std::uint64_t copied_ = 0;  // how far into the file
    bool by_range_ = true;
    bool range_worked_ = false;  // a failure after that is the copy's own
};

// Fewer blocks than the size needs: the file has holes (or is compressed,
// or says a size it does not hold, as sysfs does).
bool has_holes(const FileStatus& status) { return status.blocks * 512 < status.size; }

// Up to limit bytes, fewer when the source ends first: no call is made to
// learn that the end has come once limit bytes are there. A source that
// gives fewer bytes (cut short meanwhile) is copied as far as it was read.
std::expected<std::uint64_t, IoError> copy_up_to(DataMover& mover, std::uint64_t limit)
{
    auto copied = mover.move(limit);
    // Nothing at all by copy_file_range: a file system that gives no data
    // that way. Reading tells; both offsets are still at 0.
    if (copied && *copied == 0 && mover.range_gave_nothing()) {
        mover.read_from_now_on();
        return mover.move(limit);
    }
    return copied;
}

// Only the source's data, extent by extent; the holes between stay holes.
// Only a hole that the source really ends in (no data from there to its
// end, as it is now) is kept by setting the size: a source that gives
// fewer bytes than an extent should hold (cut short, or one whose size is
// not what it holds, as a sysfs attribute's 4096) ends the copy there.
std::expected<std::uint64_t, IoError> copy_extents(DataMover& mover, int source, int destination,
                                                   FileSystemCalls& calls)
{
    std::uint64_t end = 0;
    for (bool first = true;; first = false) {
        if (calls.interrupted())
            return std::unexpected(abandoned());
        auto data = calls.seek(source, end, Seek::data);
        if (!data) {
            if (data.error() != ENXIO) {
                // A file that cannot say where its data is is copied whole.
                if (first)
                    return copy_up_to(mover, TO_THE_END);
                return os_error(data.error());
            }
            auto now = calls.fstat(source);
            if (!now)
                return os_error(now.error());
            if (now->size > end) {
                if (auto sized = calls.truncate(destination, now->size); !sized)
                    return os_error(sized.error());
                end = now->size;
            }
            return end;
        }
        auto hole = calls.seek(source, *data, Seek::hole);
        if (!hole)
            return os_error(hole.error());
        if (auto at = calls.seek(source, *data, Seek::set); !at)
            return os_error(at.error());
        if (auto at = calls.seek(destination, *data, Seek::set); !at)
            return os_error(at.error());
        mover.move_to(*data);
        auto moved = mover.move(*hole - *data);
        if (!moved)
            return moved;
        end = *data + *moved;
        if (*moved < *hole - *data)
            return end;
    }
}

bool clone_refused_for(const CopyPlace& place, std::uint64_t device)
{
    return std::ranges::find(place.no_clone, device) != place.no_clone.end();
}

// The data, by the fastest way the file systems take: a reflink, then an
// in-kernel copy, then reading and writing; a file with holes extent by
// extent, so that the copy has the same holes. Gives the bytes the copy
// holds.
std::expected<std::uint64_t, IoError> copy_data(int source, int destination, const FileStatus& status,
                                                CopyPlace& place, FileSystemCalls& calls,
                                                const CopyProgress& progress)
{
    // A clone that fails has written nothing (ext4 and tmpfs say
    // EOPNOTSUPP); the next way starts from the beginning. A clone keeps
    // the holes.
    if (status.size > 0 && !clone_refused_for(place, status.device)) {
        auto cloned = calls.clone(source, destination);
        if (cloned)
            return status.size;
        if (clone_unavailable(cloned.error()))
            place.no_clone.push_back(status.device);
    }
    DataMover mover(source, destination, status.size, place, calls, progress);
    // An empty file, or one that says nothing of its size (proc's): read
    // to its end.
    if (status.size == 0) {
        mover.read_from_now_on();
        return mover.move(TO_THE_END);
    }
    if (has_holes(status))
        return copy_extents(mover, source, destination, calls);
    return copy_up_to(mover, status.size);
}

// The mode a copy gets: the exact bits whatever the umask, but never
// set-user-ID, set-group-ID or sticky.
std::uint32_t copy_mode(const FileStatus& status) { return status.mode & PERMISSION_BITS; }

// `mode_given`: the destination was created with its mode.
std::expected<std::uint64_t, IoError> fill_destination(int source, int destination, const FileStatus& status,
                                                       bool mode_given, CopyPlace& place, FileSystemCalls& calls,
                                                       const CopyProgress& progress)
{
    auto copied = copy_data(source, destination, status, place, calls, progress);
    if (!copied)
        return copied;
    if (!mode_given) {
        if (auto changed = calls.fchmod(destination, copy_mode(status));
            !changed && !modes_unsupported(changed.error()))
            return os_error(changed.error());
    }
    // The times last: every write moves them.
    if (auto timed = calls.futimens(destination, status.access, status.modification); !timed)
        return os_error(timed.error());
    return copied;
}

// Removes the destination of a failed copy, but only while its name still
// refers to the file that this copy created.
//
// The descriptor is still open here, and an inode number on one device
// belongs to one file for as long as that file exists, which the open
// descriptor guarantees: if the name has since been removed and another
// file created or renamed onto it, that file has another inode number, and
// it is left alone. The one window left is between the check and the
// unlink: a process that can write in the destination folder could rename
// its own file onto the name in those microseconds, and it would be
// removed. Linux has no unlink that names the inode it expects. Such a
// process could remove that file itself anyway.
void remove_if_ours(const CPath& path, int fd, FileSystemCalls& calls)
{
    auto ours = calls.fstat(fd);
    if (!ours)
        return;  // the file cannot be identified: leave the name
    auto named = calls.stat_name(path.get());
    if (!named || named->device != ours->device || named->inode != ours->inode)
        return;
    static_cast<void>(calls.unlink(path.get()));
}

// Gives the finished unnamed file its name. linkat never replaces an entry:
// a name taken meanwhile is EEXIST, and the caller tries the next one.
//
// Linking the descriptor itself (AT_EMPTY_PATH) is what Linux 6.10 and
// later allow its opener, and what a process with CAP_DAC_READ_SEARCH may
// do anywhere; elsewhere it fails with ENOENT, and the name goes through
// /proc/self/fd, which any user may link from but which costs a lookup of
// its own (about 1 µs a file here). The first ENOENT settles it for the run.
std::expected<void, int> link_unnamed(int fd, const CPath& destination, CopyPlace& place, FileSystemCalls& calls)
{
    if (place.descriptor_links) {
        auto linked = calls.link_descriptor(fd, destination.get());
        if (linked || linked.error() != ENOENT)
            return linked;
        place.descriptor_links = false;
    }
    return calls.link_through_proc(fd, destination.get());
}

IoError path_with_nul_error()
{
    return IoError::classified(ErrorKind::InvalidInput, "Path contains a NUL byte");
}

// What a source that is not a regular file fails with. Opening a FIFO
// disturbs whoever waits at its other end, opening some devices acts (a
// tape rewinds, a watchdog starts), and reading either may never end: the
// copy takes only files.
IoError not_regular_file(FileType type)
{
    if (type == FileType::directory)
        return IoError::os(EISDIR);
    return IoError::classified(ErrorKind::InvalidInput, "Not a regular file");
}

// The folder that the destination's entry goes into.
Path folder_of(PathView destination)
{
    PathView folder = path_parent(destination).value_or("");
    return Path(folder.empty() ? PathView(".") : folder);
}

bool name_too_long(PathView destination, const CopyPlace& place)
{
    return place.name_max != 0 && path_file_name(destination).value_or("").size() > place.name_max;
}

// Network and FUSE file systems, where a write may be reported lost only
// when the file is closed.
bool reports_late_write_errors(std::uint64_t type)
{
    constexpr std::uint64_t NFS = 0x6969, SMB = 0x517B, CIFS = 0xFF534D42, SMB2 = 0xFE534D42,
                            FUSE = 0x65735546, V9FS = 0x01021997, CEPH = 0x00C36400, AFS = 0x5346414F;
    for (std::uint64_t late : {NFS, SMB, CIFS, SMB2, FUSE, V9FS, CEPH, AFS})
        if (type == late)
            return true;
    return false;
}

}  // namespace

std::span<std::byte> CopyBuffer::get()
{
    if (!bytes_)
        bytes_.reset(new (std::nothrow) std::byte[COPY_BUFFER_BYTES]);
    if (!bytes_)
        return {};
    return {bytes_.get(), COPY_BUFFER_BYTES};
}

CopyPlace copy_place(const FileSystemStatus& folder)
{
    CopyPlace place;
    place.name_max = folder.name_max;
    place.late_write_errors = reports_late_write_errors(folder.type);
    return place;
}

SourceCopy::SourceCopy(PathView source) : source_(source) {}

SourceCopy::SourceCopy(SourceCopy&& other) noexcept
    : source_(std::move(other.source_)),
      state_(other.state_),
      missing_(other.missing_),
      calls_(other.calls_),
      path_fd_(std::exchange(other.path_fd_, -1)),
      input_fd_(std::exchange(other.input_fd_, -1)),
      unnamed_fd_(std::exchange(other.unnamed_fd_, -1)),
      status_(other.status_),
      copied_(other.copied_),
      error_(std::move(other.error_))
{
}

SourceCopy& SourceCopy::operator=(SourceCopy&& other) noexcept
{
    if (this != &other) {
        release();
        source_ = std::move(other.source_);
        state_ = other.state_;
        missing_ = other.missing_;
        calls_ = other.calls_;
        path_fd_ = std::exchange(other.path_fd_, -1);
        input_fd_ = std::exchange(other.input_fd_, -1);
        unnamed_fd_ = std::exchange(other.unnamed_fd_, -1);
        status_ = other.status_;
        copied_ = other.copied_;
        error_ = std::move(other.error_);
    }
    return *this;
}

SourceCopy::~SourceCopy() { release(); }

void SourceCopy::release()
{
    if (calls_ == nullptr)
        return;
    close_quietly(calls_, unnamed_fd_);
    close_quietly(calls_, input_fd_);
    close_quietly(calls_, path_fd_);
}

void SourceCopy::fail(IoError error)
{
    state_ = State::failed;
    error_ = std::move(error);
    release();
}

void SourceCopy::look(FileSystemCalls& calls)
{
    if (state_ != State::new_copy)
        return;
    calls_ = &calls;
    CPath path(source_);
    if (!path.valid())
        return fail(path_with_nul_error());
    if (calls.interrupted())
        return fail(abandoned());
    auto opened = calls.open_path(path.get());
    if (!opened) {
        missing_ = opened.error() == ENOENT || opened.error() == ENOTDIR;
        return fail(IoError::os(opened.error()));
    }
    path_fd_ = *opened;
    auto status = calls.fstat(path_fd_);
    if (!status)
        return fail(IoError::os(status.error()));
    status_ = *status;
    if (status_.type != FileType::regular)
        return fail(not_regular_file(status_.type));
    state_ = State::looked;
}

// The file that was looked at, now for reading. Through /proc, the very
// inode that the look holds is opened, whatever the name leads to by now,
// and the open waits for a lease's holder as any open does. Without /proc
// the name is opened again, without waiting for a FIFO's writer, and the
// opened file must be the one looked at.
void SourceCopy::open_for_reading(FileSystemCalls& calls)
{
    auto reopened = calls.reopen_for_reading(path_fd_);
    if (reopened) {
        input_fd_ = *reopened;
        close_quietly(calls_, path_fd_);
        return;
    }
    if (reopened.error() != ENOENT)
        return fail(IoError::os(reopened.error()));

    CPath path(source_);
    auto opened = calls.open_source(path.get());
    if (!opened)
        return fail(IoError::os(opened.error()));
    input_fd_ = *opened;
    auto status = calls.fstat(input_fd_);
    if (!status)
        return fail(IoError::os(status.error()));
    if (status->device != status_.device || status->inode != status_.inode) {
        if (status->type != FileType::regular)
            return fail(not_regular_file(status->type));
        return fail(IoError::classified(ErrorKind::InvalidInput, "Source file was replaced while it was opened"));
    }
    if (auto blocking = calls.clear_nonblocking(input_fd_); !blocking)
        return fail(IoError::os(blocking.error()));
    close_quietly(calls_, path_fd_);
}

void SourceCopy::fill(CopyPlace& place, FileSystemCalls& calls, const CopyProgress& progress)
{
    if (state_ != State::looked)
        return;
    if (calls.interrupted())
        return fail(abandoned());
    open_for_reading(calls);
    if (state_ == State::failed)
        return;
    state_ = State::opened;
    if (!place.unnamed_files)
        return;

    CPath folder(place.folder);
    const bool mode_given = place.unnamed_mode_exact;
    auto unnamed = calls.create_unnamed(folder.get(), mode_given ? copy_mode(status_) : CREATION_MODE);
    if (!unnamed) {
        if (unnamed_unavailable(unnamed.error())) {
            place.unnamed_files = false;
            return;
        }
        return fail(IoError::os(unnamed.error()));
    }
    unnamed_fd_ = *unnamed;
    auto copied = fill_destination(input_fd_, unnamed_fd_, status_, mode_given, place, calls, progress);
    if (!copied)
        return fail(copied.error());  // closing the descriptor frees the file
    if (place.late_write_errors) {
        // A second descriptor keeps the file alive so that the first one
        // can be closed, and its failure seen, before there is a name.
        auto kept = calls.duplicate(unnamed_fd_);
        if (!kept)
            return fail(IoError::os(kept.error()));
        auto closed = calls.close(std::exchange(unnamed_fd_, *kept));
        if (!closed)
            return fail(IoError::os(closed.error()));
    }
    copied_ = *copied;
    state_ = State::filled;
}

std::expected<std::uint64_t, IoError> SourceCopy::place_at(PathView destination, CopyPlace& place,
                                                           FileSystemCalls& calls, const CopyProgress& progress)
{
    CPath target(destination);
    if (!target.valid())
        return std::unexpected(path_with_nul_error());
    // Before any data is copied for a name that the folder cannot hold.
    if (name_too_long(destination, place))
        return os_error(ENAMETOOLONG);
    look(calls);
    fill(place, calls, progress);

    if (state_ == State::filled) {
        if (calls.interrupted())
            return std::unexpected(abandoned());
        auto linked = link_unnamed(unnamed_fd_, target, place, calls);
        if (linked) {
            state_ = State::placed;
            return copied_;
        }
        if (!naming_unavailable(linked.error()))
            return os_error(linked.error());
        // The unnamed file can get no name at all here: made again under
        // its name, as on a file system without unnamed files.
        place.unnamed_files = false;
        close_quietly(calls_, unnamed_fd_);
        if (auto rewound = calls.seek(input_fd_, 0, Seek::set); !rewound) {
            fail(IoError::os(rewound.error()));
            return std::unexpected(*error_);
        }
        state_ = State::opened;
    }
    if (state_ == State::opened) {
        // Where the file system makes no unnamed files: the copy is
        // created under its name, exclusively, and removed again when it
        // fails or is abandoned.
        auto created = calls.create_destination(target.get(), CREATION_MODE);
        if (!created)
            return os_error(created.error());
        Descriptor output(calls, *created);
        calls.remember_partial(target.get(), output.get());
        auto copied = fill_destination(input_fd_, output.get(), status_, false, place, calls, progress);
        // A stop once the data is there still abandons it, as it does an
        // unnamed copy that is not named yet.
        if (copied && calls.interrupted())
            copied = std::unexpected(abandoned());
        if (!copied) {
            // While the descriptor is open: see remove_if_ours.
            remove_if_ours(target, output.get(), calls);
            calls.forget_partial();
            fail(copied.error());
            return std::unexpected(*error_);
        }
        // A network file system may report a lost write only here. The
        // file is then no longer held open, so its name cannot be checked
        // safely any more and is left; the failure is reported.
        auto closed = output.close();
        calls.forget_partial();
        if (!closed) {
            fail(IoError::os(closed.error()));
            return std::unexpected(*error_);
        }
        copied_ = *copied;
        state_ = State::placed;
        release();
        return copied_;
    }
    if (state_ == State::failed)
        return std::unexpected(*error_);
    return std::unexpected(IoError::os(EINVAL));  // placed already
}

bool path_exists(PathView path, FileSystemCalls& calls)
{
    CPath c_path(path);
    return c_path.valid() && calls.stat_name(c_path.get()).has_value();
}

bool name_settled_by_copy(PathView destination, const CopyPlace& place)
{
    return place.name_max != 0 &&
           path_file_name(destination).value_or("").size() + NUMBER_SUFFIX_BYTES <= place.name_max;
}

bool path_missing(PathView path, FileSystemCalls& calls)
{
    CPath c_path(path);
    if (!c_path.valid())
        return false;
    auto status = calls.stat(c_path.get());
    return !status && (status.error() == ENOENT || status.error() == ENOTDIR);
}

std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination, FileSystemCalls& calls)
{
    CopyPlace place;
    place.folder = folder_of(destination);
    SourceCopy copy(source);
    return copy.place_at(destination, place, calls);
}

std::expected<Path, IoError> current_directory(FileSystemCalls& calls)
{
    Path buffer(FIRST_CWD_BYTES, '\0');
    for (;;) {
        auto got = calls.getcwd(buffer.data(), buffer.size());
        if (got) {
            buffer.resize(std::strlen(buffer.c_str()));
            return buffer;
        }
        if (got.error() != ERANGE || buffer.size() > buffer.max_size() / 2)
            return os_error(got.error());
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace tovel
