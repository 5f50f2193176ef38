// The decisions of the Linux file layer, over FileSystemCalls.
#include "linux/file_system.h"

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
// What one copy_file_range call is asked for: the kernel moves at most
// about 2 GiB a call anyway, and most files go in one call.
constexpr std::size_t RANGE_BYTES = std::size_t{1} << 30;
constexpr std::size_t FIRST_CWD_BYTES = 1024;
constexpr std::uint32_t PERMISSION_BITS = 0777;
// The copy is private to its owner until it is complete; it then gets the
// source's bits.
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

std::expected<std::uint64_t, IoError> copy_by_reading(int source, int destination, FileSystemCalls& calls)
{
    std::span<std::byte> buffer = copy_buffer();
    if (buffer.empty())
        return os_error(ENOMEM);
    std::uint64_t copied = 0;
    for (;;) {
        auto got = calls.read(source, buffer);
        if (!got)
            return os_error(got.error());
        if (*got == 0)
            return copied;
        if (auto written = write_all(destination, buffer.first(*got), calls); !written)
            return std::unexpected(written.error());
        copied += *got;
    }
}

// The data, by the fastest way the file systems take: a reflink, then an
// in-kernel copy, then reading and writing.
std::expected<std::uint64_t, IoError> copy_data(int source, int destination, const FileStatus& status,
                                                FileSystemCalls& calls)
{
    // A clone that fails has written nothing (ext4 and tmpfs say
    // EOPNOTSUPP); the next way starts from the beginning.
    if (calls.clone(source, destination))
        return status.size;

    std::uint64_t copied = 0;
    for (;;) {
        auto moved = calls.copy_range(source, destination, RANGE_BYTES);
        if (!moved) {
            if (copied == 0 && range_unavailable(moved.error()))
                return copy_by_reading(source, destination, calls);
            return os_error(moved.error());
        }
        if (*moved == 0)
            break;
        copied += *moved;
    }
    // Nothing at all: an empty file, or one whose file system gives no data
    // this way (proc, sysfs). Reading tells them apart; both offsets are
    // still at 0.
    if (copied == 0)
        return copy_by_reading(source, destination, calls);
    return copied;
}

std::expected<std::uint64_t, IoError> fill_destination(int source, int destination, const FileStatus& status,
                                                       FileSystemCalls& calls)
{
    auto copied = copy_data(source, destination, status, calls);
    if (!copied)
        return copied;
    // The exact bits whatever the umask, but never set-user-ID,
    // set-group-ID or sticky. The times last: every write moves them.
    if (auto changed = calls.fchmod(destination, status.mode & PERMISSION_BITS); !changed)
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

IoError path_with_nul_error()
{
    return IoError::classified(ErrorKind::InvalidInput, "Path contains a NUL byte");
}

// What a source that is not a regular file fails with. Reading a FIFO or a
// device may never end, or may take data that others wait for; the copy
// takes only files.
IoError not_regular_file(FileType type)
{
    if (type == FileType::directory)
        return IoError::os(EISDIR);
    return IoError::classified(ErrorKind::InvalidInput, "Not a regular file");
}

}  // namespace

bool path_exists(PathView path, FileSystemCalls& calls)
{
    CPath c_path(path);
    return c_path.valid() && calls.stat(c_path.get()).has_value();
}

std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination, FileSystemCalls& calls)
{
    CPath source_path(source);
    CPath destination_path(destination);
    if (!source_path.valid() || !destination_path.valid())
        return std::unexpected(path_with_nul_error());

    auto opened = calls.open_source(source_path.get());
    if (!opened)
        return os_error(opened.error());
    Descriptor input(calls, *opened);

    // The open file decides, not the name: it cannot change in between.
    auto status = calls.fstat(input.get());
    if (!status)
        return os_error(status.error());
    if (status->type != FileType::regular)
        return std::unexpected(not_regular_file(status->type));

    auto created = calls.create_destination(destination_path.get(), CREATION_MODE);
    if (!created)
        return os_error(created.error());
    Descriptor output(calls, *created);

    auto copied = fill_destination(input.get(), output.get(), *status, calls);
    if (!copied) {
        // While the descriptor is open: see remove_if_ours.
        remove_if_ours(destination_path, output.get(), calls);
        return copied;
    }
    // A network file system may report a lost write only here. The file is
    // then no longer held open, so its name cannot be checked safely any
    // more and is left; the failure is reported.
    if (auto closed = output.close(); !closed)
        return os_error(closed.error());
    return copied;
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
