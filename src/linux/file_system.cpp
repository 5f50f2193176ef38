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

// Room for every path the kernel takes (PATH_MAX, the NUL counted), so
// that a copy needs no allocation to hand its two paths over.
constexpr std::size_t INLINE_PATH_BYTES = 4096;
// One read/write buffer for the whole run; 1 MiB copies as fast as
// copy_file_range does.
constexpr std::size_t COPY_BUFFER_BYTES = std::size_t{1} << 20;
// What one copy_file_range call is asked for. A signal that comes before a
// call has moved anything makes it fail with EINTR, which is retried, so a
// stop may wait for one more piece: 64 MiB take about 16 ms on a disk's
// page cache, and the calls cost nothing beside their data.
constexpr std::uint64_t RANGE_BYTES = std::uint64_t{64} << 20;
constexpr std::size_t FIRST_CWD_BYTES = 1024;
constexpr std::uint32_t PERMISSION_BITS = 0777;
// The copy is private to its owner until it is complete; it then gets the
// source's bits (an unnamed one keeps them when it is named).
constexpr std::uint32_t CREATION_MODE = 0600;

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

std::span<std::byte> copy_buffer()
{
    static std::unique_ptr<std::byte[]> buffer;
    if (!buffer)
        buffer.reset(new (std::nothrow) std::byte[COPY_BUFFER_BYTES]);
    if (!buffer)
        return {};
    return {buffer.get(), COPY_BUFFER_BYTES};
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

// O_TMPFILE refused: the file system cannot make a file without a name
// (vfat, exFAT, NFS, CIFS, most FUSE file systems say EOPNOTSUPP), or the
// kernel does not know the flag (it then sees a directory opened for
// writing: EISDIR) or rejects it (EINVAL).
bool unnamed_unavailable(int code) { return code == EOPNOTSUPP || code == EISDIR || code == EINVAL; }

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

// Moves bytes from the source's offset to the destination's, by the
// in-kernel copy while the file systems take it, else by reading and
// writing; looks for an interruption before every piece, and tells the
// calls how far the file is after each.
class DataMover {
public:
    DataMover(int source, int destination, std::uint64_t size, FileSystemCalls& calls)
        : source_(source), destination_(destination), size_(size), calls_(calls)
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
            offset_ += *piece;
            calls_.copied(offset_, size_);
        }
        return moved;
    }

    // From here on by reading and writing.
    void read_from_now_on() { by_range_ = false; }
    // The next piece lands at this offset (after a hole).
    void move_to(std::uint64_t offset) { offset_ = offset; }

private:
    std::expected<std::uint64_t, IoError> by_range(std::uint64_t limit)
    {
        auto moved = calls_.copy_range(source_, destination_, static_cast<std::size_t>(std::min(limit, RANGE_BYTES)));
        if (!moved) {
            if (!range_worked_ && range_unavailable(moved.error())) {
                by_range_ = false;
                return by_reading(limit);
            }
            return os_error(moved.error());
        }
        range_worked_ = range_worked_ || *moved > 0;
        return *moved;
    }

    std::expected<std::uint64_t, IoError> by_reading(std::uint64_t limit)
    {
        std::span<std::byte> buffer = copy_buffer();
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
    std::uint64_t offset_ = 0;
    FileSystemCalls& calls_;
    bool by_range_ = true;
    bool range_worked_ = false;  // a failure after that is the copy's own
};

constexpr std::uint64_t TO_THE_END = ~std::uint64_t{0};

// Fewer blocks than the size needs: the file has holes (or is compressed).
bool has_holes(const FileStatus& status) { return status.blocks * 512 < status.size; }

// Everything from the start, holes read as zeros.
std::expected<std::uint64_t, IoError> copy_whole(DataMover& mover)
{
    auto copied = mover.move(TO_THE_END);
    // Nothing at all: an empty file, or one whose file system gives no data
    // by copy_file_range (proc, sysfs). Reading tells them apart; both
    // offsets are still at 0.
    if (copied && *copied == 0) {
        mover.read_from_now_on();
        return mover.move(TO_THE_END);
    }
    return copied;
}

// Only the source's data, extent by extent; the holes between stay holes,
// and the size at the end is set by truncation.
std::expected<std::uint64_t, IoError> copy_extents(DataMover& mover, int source, int destination,
                                                   const FileStatus& status, FileSystemCalls& calls)
{
    std::uint64_t end = 0;
    for (bool first = true;; first = false) {
        if (calls.interrupted())
            return std::unexpected(abandoned());
        auto data = calls.seek(source, end, Seek::data);
        if (!data) {
            if (data.error() == ENXIO)  // only a hole from here on
                break;
            // A file that cannot say where its data is (sysfs says its
            // files have 4096 bytes in no block) is copied whole.
            if (first)
                return copy_whole(mover);
            return os_error(data.error());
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
            break;  // the source got shorter meanwhile
    }
    if (end < status.size) {
        if (auto sized = calls.truncate(destination, status.size); !sized)
            return os_error(sized.error());
        end = status.size;
    }
    return end;
}

// The data, by the fastest way the file systems take: a reflink, then an
// in-kernel copy, then reading and writing; a file with holes extent by
// extent, so that the copy has the same holes.
std::expected<std::uint64_t, IoError> copy_data(int source, int destination, const FileStatus& status,
                                                FileSystemCalls& calls)
{
    // A clone that fails has written nothing (ext4 and tmpfs say
    // EOPNOTSUPP); the next way starts from the beginning. A clone keeps
    // the holes.
    if (calls.clone(source, destination))
        return status.size;
    DataMover mover(source, destination, status.size, calls);
    if (has_holes(status))
        return copy_extents(mover, source, destination, status, calls);
    return copy_whole(mover);
}

std::expected<std::uint64_t, IoError> fill_destination(int source, int destination, const FileStatus& status,
                                                       FileSystemCalls& calls)
{
    auto copied = copy_data(source, destination, status, calls);
    if (!copied)
        return copied;
    // The exact bits whatever the umask, but never set-user-ID,
    // set-group-ID or sticky. The times last: every write moves them.
    if (auto changed = calls.fchmod(destination, status.mode & PERMISSION_BITS);
        !changed && !modes_unsupported(changed.error()))
        return os_error(changed.error());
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
// its own (about 1 µs a file here).
std::expected<void, int> link_unnamed(int fd, const CPath& destination, FileSystemCalls& calls)
{
    auto linked = calls.link_descriptor(fd, destination.get());
    if (linked || linked.error() != ENOENT)
        return linked;
    return calls.link_through_proc(fd, destination.get());
}

// The copy is filled where no name shows it and named only when it is
// complete: a failure, a signal or a crash on the way leaves nothing.
std::expected<std::uint64_t, IoError> copy_unnamed(int source, int unnamed, const CPath& destination,
                                                   const FileStatus& status, FileSystemCalls& calls)
{
    Descriptor output(calls, unnamed);
    auto copied = fill_destination(source, output.get(), status, calls);
    if (!copied)
        return copied;  // closing the descriptor frees the file
    // A network or FUSE file system may report a lost write only when the
    // file is closed. A second descriptor keeps the file alive so that the
    // first one can be closed, and its failure seen, before there is a name.
    auto kept = calls.duplicate(output.get());
    if (!kept)
        return os_error(kept.error());
    Descriptor keeper(calls, *kept);
    if (auto closed = output.close(); !closed)
        return os_error(closed.error());
    if (calls.interrupted())
        return std::unexpected(abandoned());
    if (auto linked = link_unnamed(keeper.get(), destination, calls); !linked)
        return os_error(linked.error());
    return copied;
}

// Where the file system makes no unnamed files: the copy is created under
// its name, exclusively, and removed again when it fails or is abandoned.
std::expected<std::uint64_t, IoError> copy_named(int source, const CPath& destination, const FileStatus& status,
                                                 FileSystemCalls& calls)
{
    auto created = calls.create_destination(destination.get(), CREATION_MODE);
    if (!created)
        return os_error(created.error());
    Descriptor output(calls, *created);

    auto copied = fill_destination(source, output.get(), status, calls);
    if (!copied) {
        // While the descriptor is open: see remove_if_ours.
        remove_if_ours(destination, output.get(), calls);
        return copied;
    }
    // A network file system may report a lost write only here. The file is
    // then no longer held open, so its name cannot be checked safely any
    // more and is left; the failure is reported.
    if (auto closed = output.close(); !closed)
        return os_error(closed.error());
    return copied;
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
CPath folder_of(PathView destination)
{
    PathView folder = path_parent(destination).value_or("");
    return CPath(folder.empty() ? PathView(".") : folder);
}

}  // namespace

bool path_exists(PathView path, FileSystemCalls& calls)
{
    CPath c_path(path);
    return c_path.valid() && calls.stat_name(c_path.get()).has_value();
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
    CPath source_path(source);
    CPath destination_path(destination);
    if (!source_path.valid() || !destination_path.valid())
        return std::unexpected(path_with_nul_error());
    if (calls.interrupted())
        return std::unexpected(abandoned());

    // Looked at before it is opened: only a regular file is.
    auto look = calls.stat(source_path.get());
    if (!look)
        return os_error(look.error());
    if (look->type != FileType::regular)
        return std::unexpected(not_regular_file(look->type));

    // O_NONBLOCK: should the name lead to a FIFO by now, the open does not
    // wait for a writer; the check below then refuses it.
    auto opened = calls.open_source(source_path.get());
    if (!opened)
        return os_error(opened.error());
    Descriptor input(calls, *opened);
    auto status = calls.fstat(input.get());
    if (!status)
        return os_error(status.error());
    if (status->device != look->device || status->inode != look->inode) {
        if (status->type != FileType::regular)
            return std::unexpected(not_regular_file(status->type));
        return std::unexpected(
            IoError::classified(ErrorKind::InvalidInput, "Source file was replaced while it was opened"));
    }
    if (auto blocking = calls.clear_nonblocking(input.get()); !blocking)
        return os_error(blocking.error());

    auto unnamed = calls.create_unnamed(folder_of(destination).get(), CREATION_MODE);
    if (unnamed)
        return copy_unnamed(input.get(), *unnamed, destination_path, *status, calls);
    if (!unnamed_unavailable(unnamed.error()))
        return os_error(unnamed.error());
    return copy_named(input.get(), destination_path, *status, calls);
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
