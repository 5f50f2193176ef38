// The file layer's system calls, one thin function each.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "linux/file_system.h"
#include "linux/interruption.h"

namespace tovel {
namespace {

// Calls until the call is not interrupted by a signal; the errno of a
// failure otherwise. The call gives -1 on failure, as system calls do. A
// signal to stop ends the wait it interrupted (EINTR): a read that blocks,
// an open that waits for a lease's holder.
template <typename Call>
auto retry_interrupted(Call call) -> std::expected<decltype(call()), int>
{
    for (;;) {
        auto result = call();
        // Read before anything else can change it; the value means something only when the call
        // failed.
        int error = errno;
        if (result != -1)
            return result;
        // EINTR without a noted stop calls again. Once a stop is noted, EINTR goes back to the
        // caller as the error, so a loop above must not take it for a reason to retry.
        if (error != EINTR || tovel::interrupted())
            return std::unexpected(error);
    }
}

FileType file_type(mode_t mode)
{
    if (S_ISREG(mode))
        return FileType::regular;
    if (S_ISDIR(mode))
        return FileType::directory;
    if (S_ISFIFO(mode))
        return FileType::fifo;
    if (S_ISSOCK(mode))
        return FileType::socket;
    if (S_ISCHR(mode))
        return FileType::character_device;
    if (S_ISBLK(mode))
        return FileType::block_device;
    // Comes from a look that does not follow links, as stat_name does; stat reports what the link
    // leads to.
    if (S_ISLNK(mode))
        return FileType::link;
    return FileType::other;
}

FileStatus file_status(const struct stat& st)
{
    FileStatus status;
    status.type = file_type(st.st_mode);
    // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the type:
    // 0100644 becomes 0644, 0104755 becomes 04755.
    status.mode = st.st_mode & 07777;
    status.device = st.st_dev;
    status.inode = st.st_ino;
    status.size = static_cast<std::uint64_t>(st.st_size);
    // In units of 512 bytes whatever the file system's block size, so a file with holes can have
    // blocks * 512 below its size.
    status.blocks = static_cast<std::uint64_t>(st.st_blocks);
    status.access = {st.st_atim.tv_sec, st.st_atim.tv_nsec};
    status.modification = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    return status;
}

std::expected<void, int> done(std::expected<int, int> result)
{
    if (!result)
        return std::unexpected(result.error());
    return {};
}

// The -1 of a failure has already become an error, so the cast sees no negative number. Zero stays
// a success.
std::expected<std::size_t, int> count(std::expected<ssize_t, int> result)
{
    if (!result)
        return std::unexpected(result.error());
    return static_cast<std::size_t>(*result);
}

// /proc/self/fd, opened once, or -1 where /proc is not mounted: a file is
// reopened or linked by its descriptor's number there, a lookup of one
// name rather than of a whole path (a microsecond a file).
int proc_descriptors()
{
    // Set by the first caller, even with several threads; a failure is kept too, so -1 holds for
    // the rest of the process.
    static const int folder = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return folder;
}

// A descriptor's number as its name in /proc/self/fd.
class DescriptorName {
public:
    explicit DescriptorName(int fd) { std::snprintf(name_, sizeof name_, "%d", fd); }
    const char* get() const { return name_; }

private:
    // The longest int, -2147483648, takes 11 characters and the terminating NUL: 12 of the 16.
    char name_[16];
};

// Holds no state. A failure is returned as its errno value, so callers need not read errno
// themselves. The leading :: on the calls is needed: without it, a name such as stat or read would
// find the method itself.
class PosixFileSystem final : public FileSystemCalls {
public:
    std::expected<FileStatus, int> stat(const char* path) override
    {
        struct stat st;
        auto result = retry_interrupted([&] { return ::stat(path, &st); });
        if (!result)
            return std::unexpected(result.error());
        return file_status(st);
    }

    std::expected<FileStatus, int> stat_name(const char* path) override
    {
        struct stat st;
        // Describes a link itself, so a dangling link succeeds here while stat gives ENOENT.
        auto result = retry_interrupted([&] { return ::fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW); });
        if (!result)
            return std::unexpected(result.error());
        return file_status(st);
    }

    std::expected<FileStatus, int> fstat(int fd) override
    {
        struct stat st;
        auto result = retry_interrupted([&] { return ::fstat(fd, &st); });
        if (!result)
            return std::unexpected(result.error());
        return file_status(st);
    }

    std::expected<FileSystemStatus, int> statfs(const char* path) override
    {
        struct statfs st;
        auto result = retry_interrupted([&] { return ::statfs(path, &st); });
        if (!result)
            return std::unexpected(result.error());
        return FileSystemStatus{static_cast<std::uint64_t>(st.f_type), static_cast<std::uint64_t>(st.f_namelen)};
    }

    std::expected<void, int> getcwd(char* buffer, std::size_t size) override
    {
        // Reports failure by a null pointer, not -1, so it cannot go through retry_interrupted. A
        // buffer too small for the path and its NUL gives ERANGE.
        char* result = ::getcwd(buffer, size);
        int error = errno;
        if (result == nullptr)
            return std::unexpected(error);
        return {};
    }

    std::expected<int, int> open_path(const char* path) override
    {
        // O_PATH finds the file without opening its contents: no read permission on it is needed
        // and a fifo does not wait for a writer. Such a descriptor cannot be read;
        // reopen_for_reading makes one that can.
        return retry_interrupted([&] { return ::open(path, O_PATH | O_CLOEXEC); });
    }

    std::expected<int, int> reopen_for_reading(int path_fd) override
    {
        int folder = proc_descriptors();
        if (folder == -1)
            return std::unexpected(ENOENT);
        DescriptorName name(path_fd);
        // Opens the very file that path_fd holds, even if its path has since been renamed or
        // replaced: descriptor 7 is opened as "7" in the folder.
        return retry_interrupted([&] { return ::openat(folder, name.get(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
    }

    std::expected<int, int> open_source(const char* path) override
    {
        // O_NONBLOCK keeps the open from waiting for a fifo's writer or a lease's holder;
        // clear_nonblocking takes it off again for the reads.
        return retry_interrupted([&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
    }

    std::expected<void, int> clear_nonblocking(int fd) override
    {
        // Zero clears every status flag that can be set, not O_NONBLOCK alone. The access mode and
        // close-on-exec are unaffected.
        return done(retry_interrupted([&] { return ::fcntl(fd, F_SETFL, 0); }));
    }

    std::expected<int, int> create_unnamed(const char* folder, std::uint32_t mode) override
    {
        // The file has no name and vanishes with its last descriptor unless link_descriptor or
        // link_through_proc names it first. O_EXCL must stay out, as it would forbid that link.
        return retry_interrupted(
            [&] { return ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode)); });
    }

    std::expected<void, int> link_through_proc(int fd, const char* path) override
    {
        int folder = proc_descriptors();
        if (folder == -1)
            return std::unexpected(ENOENT);
        DescriptorName name(fd);
        // Without AT_SYMLINK_FOLLOW the link would be made to the entry in /proc rather than to
        // the file behind it. A name already taken gives EEXIST and is not replaced.
        return done(
            retry_interrupted([&] { return ::linkat(folder, name.get(), AT_FDCWD, path, AT_SYMLINK_FOLLOW); }));
    }

    // Holds for the whole process, all threads included: afterwards a file created with mode 0666
    // gets 0666, where a mask of 022 would leave 0644. umask cannot fail.
    bool clear_umask() override
    {
        ::umask(0);
        return true;
    }

    std::expected<void, int> link_descriptor(int fd, const char* path) override
    {
        return done(retry_interrupted([&] { return ::linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH); }));
    }

    std::expected<int, int> duplicate(int fd) override
    {
        // The duplicate shares its offset and status flags with the original, so a read or seek on
        // one moves the other.
        return retry_interrupted([&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
    }

    std::expected<int, int> create_destination(const char* path, std::uint32_t mode) override
    {
        // O_EXCL makes creation the test for a free name: an existing file, or even a dangling
        // link, gives EEXIST and nothing is overwritten.
        return retry_interrupted(
            [&] { return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)); });
    }

    std::expected<void, int> close(int fd) override
    {
        // Linux releases the descriptor even when close is interrupted: it
        // is never closed again.
        int result = ::close(fd);
        int error = errno;
        // Other errors, such as EIO from a delayed write, still reach the caller.
        if (result == -1 && error != EINTR)
            return std::unexpected(error);
        return {};
    }

    std::expected<void, int> clone(int source, int destination) override
    {
        return done(retry_interrupted([&] { return ::ioctl(destination, FICLONE, source); }));
    }

    std::expected<std::size_t, int> copy_range(int source, int destination, std::size_t size) override
    {
        // Null offsets use and advance both descriptors' own positions. Fewer bytes than size may
        // be copied, so the caller goes on from the count.
        return count(
            retry_interrupted([&] { return ::copy_file_range(source, nullptr, destination, nullptr, size, 0); }));
    }

    std::expected<std::size_t, int> read(int fd, std::span<std::byte> buffer) override
    {
        // EINTR comes only when nothing was transferred, so calling again loses no bytes. Zero is
        // the end of the file.
        return count(retry_interrupted([&] { return ::read(fd, buffer.data(), buffer.size()); }));
    }

    std::expected<std::size_t, int> write(int fd, std::span<const std::byte> bytes) override
    {
        return count(retry_interrupted([&] { return ::write(fd, bytes.data(), bytes.size()); }));
    }

    std::expected<std::uint64_t, int> seek(int fd, std::uint64_t offset, Seek whence) override
    {
        // With a hole over the first 4096 bytes, data from 0 gives 4096. After the last data the
        // search fails with ENXIO; the end of the file counts as a hole.
        int how = whence == Seek::data ? SEEK_DATA : whence == Seek::hole ? SEEK_HOLE : SEEK_SET;
        auto result = retry_interrupted([&] { return ::lseek(fd, static_cast<off_t>(offset), how); });
        if (!result)
            return std::unexpected(result.error());
        return static_cast<std::uint64_t>(*result);
    }

    std::expected<void, int> truncate(int fd, std::uint64_t size) override
    {
        // Growing the file adds zeros, and the descriptor's offset stays where it was.
        return done(retry_interrupted([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }));
    }

    std::expected<void, int> fchmod(int fd, std::uint32_t mode) override
    {
        return done(retry_interrupted([&] { return ::fchmod(fd, static_cast<mode_t>(mode)); }));
    }

    std::expected<void, int> futimens(int fd, Timestamp access, Timestamp modification) override
    {
        // The order is fixed by futimens: access first, then modification.
        const struct timespec times[2] = {
            {static_cast<time_t>(access.seconds), static_cast<long>(access.nanoseconds)},
            {static_cast<time_t>(modification.seconds), static_cast<long>(modification.nanoseconds)},
        };
        return done(retry_interrupted([&] { return ::futimens(fd, times); }));
    }

    std::expected<void, int> unlink(const char* path) override
    {
        return done(retry_interrupted([&] { return ::unlink(path); }));
    }

    bool interrupted() override { return tovel::interrupted(); }
    void remember_partial(const char* path, int fd) override { tovel::remove_on_second_stop(path, fd); }
    // The null path alone makes the signal handler's removal do nothing.
    void forget_partial() override { tovel::remove_on_second_stop(nullptr, -1); }
};

}  // namespace

FileSystemCalls& posix_file_system()
{
    // Built on the first call and shared by all callers.
    static PosixFileSystem calls;
    return calls;
}

// The second argument selects the overload that takes the calls, so this does not call itself; the
// functions below do the same.
bool path_exists(PathView path) { return path_exists(path, posix_file_system()); }

bool path_missing(PathView path) { return path_missing(path, posix_file_system()); }

std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination)
{
    return copy_file(source, destination, posix_file_system());
}

std::expected<Path, IoError> current_directory() { return current_directory(posix_file_system()); }

}  // namespace tovel
