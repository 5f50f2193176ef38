// Existence tests, copies and the working directory on Linux.
//
// The decisions (which file is copied, how the data goes, how the copy is
// published, when a failed copy may remove what it made, how the working
// directory's buffer grows) are plain functions over FileSystemCalls, so
// they run against a fake; file_system_posix.cpp gives the real calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "error.h"
#include "path.h"

namespace tovel {

enum class FileType { regular, directory, fifo, socket, character_device, block_device, link, other };

struct Timestamp {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// What a stat call tells of an entry.
struct FileStatus {
    FileType type = FileType::other;
    std::uint32_t mode = 0;  // the permission bits with set-user-ID, set-group-ID and sticky (07777)
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint64_t blocks = 0;  // allocated, in units of 512 bytes
    Timestamp access;
    Timestamp modification;
};

enum class Seek { set, data, hole };

// Thin system calls. Each gives its result or the errno it failed with;
// EINTR is already retried. Paths end in a NUL.
class FileSystemCalls {
public:
    virtual ~FileSystemCalls() = default;
    // stat: follows links.
    virtual std::expected<FileStatus, int> stat(const char* path) = 0;
    // fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW): the name itself.
    virtual std::expected<FileStatus, int> stat_name(const char* path) = 0;
    virtual std::expected<FileStatus, int> fstat(int fd) = 0;
    // getcwd into buffer (ERANGE when size is too small).
    virtual std::expected<void, int> getcwd(char* buffer, std::size_t size) = 0;
    // open with O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY: follows links,
    // never waits for a FIFO's writer, never takes a terminal.
    virtual std::expected<int, int> open_source(const char* path) = 0;
    // fcntl F_SETFL 0: clears the O_NONBLOCK that open_source set.
    virtual std::expected<void, int> clear_nonblocking(int fd) = 0;
    // open with O_TMPFILE | O_WRONLY | O_CLOEXEC and mode: a file without a
    // name in the folder.
    virtual std::expected<int, int> create_unnamed(const char* folder, std::uint32_t mode) = 0;
    // linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH): names an unnamed file;
    // never replaces. ENOENT where the process may not (before Linux 6.10,
    // without CAP_DAC_READ_SEARCH).
    virtual std::expected<void, int> link_descriptor(int fd, const char* path) = 0;
    // linkat(AT_FDCWD, "/proc/self/fd/N", AT_FDCWD, path, AT_SYMLINK_FOLLOW):
    // the same for any process, where /proc is mounted.
    virtual std::expected<void, int> link_through_proc(int fd, const char* path) = 0;
    // open with O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC and mode: never
    // follows a link, never opens what exists.
    virtual std::expected<int, int> create_destination(const char* path, std::uint32_t mode) = 0;
    // fcntl F_DUPFD_CLOEXEC.
    virtual std::expected<int, int> duplicate(int fd) = 0;
    virtual std::expected<void, int> close(int fd) = 0;
    // ioctl(destination, FICLONE, source): the whole file as a reflink.
    virtual std::expected<void, int> clone(int source, int destination) = 0;
    // copy_file_range from the descriptors' offsets; 0 at the end.
    virtual std::expected<std::size_t, int> copy_range(int source, int destination, std::size_t size) = 0;
    virtual std::expected<std::size_t, int> read(int fd, std::span<std::byte> buffer) = 0;
    virtual std::expected<std::size_t, int> write(int fd, std::span<const std::byte> bytes) = 0;
    // lseek with SEEK_SET, SEEK_DATA or SEEK_HOLE (ENXIO: no data from there on).
    virtual std::expected<std::uint64_t, int> seek(int fd, std::uint64_t offset, Seek whence) = 0;
    virtual std::expected<void, int> truncate(int fd, std::uint64_t size) = 0;
    virtual std::expected<void, int> fchmod(int fd, std::uint32_t mode) = 0;
    virtual std::expected<void, int> futimens(int fd, Timestamp access, Timestamp modification) = 0;
    virtual std::expected<void, int> unlink(const char* path) = 0;
    // Whether the copy in progress is to be abandoned (a signal to stop).
    virtual bool interrupted() = 0;
    // So many bytes of the file's size are in the copy (after each piece
    // the data takes), for the progress shown.
    virtual void copied(std::uint64_t bytes_so_far, std::uint64_t size)
    {
        static_cast<void>(bytes_so_far);
        static_cast<void>(size);
    }
};

// Whether an entry holds the name, a link that leads nowhere included.
// Anything that cannot be examined counts as free, and so does a path that
// holds a NUL byte, which no system call can take.
[[nodiscard]] bool path_exists(PathView path, FileSystemCalls& calls);
// Whether nothing is there, following links: only the system's ENOENT and
// ENOTDIR say so. A path with a NUL byte is not missing: the copy refuses it.
[[nodiscard]] bool path_missing(PathView path, FileSystemCalls& calls);
// A source that is not a regular file fails before it is opened and before
// anything is created: EISDIR for a directory, "Not a regular file" for a
// FIFO, socket or device. An interrupted copy fails with EINTR.
[[nodiscard]] std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination,
                                                             FileSystemCalls& calls);
[[nodiscard]] std::expected<Path, IoError> current_directory(FileSystemCalls& calls);

// The same over the real file system.
FileSystemCalls& posix_file_system();

[[nodiscard]] bool path_exists(PathView path);
[[nodiscard]] bool path_missing(PathView path);
// Copies a regular file to a destination that must not exist yet, with the
// source's permission bits and times. The copy is made without a name and
// named only once it is complete (where the file system cannot, it is
// created exclusively and removed again if it fails); a name that is
// taken, even by a link, is never written through or replaced: EEXIST.
// Gives the bytes copied.
[[nodiscard]] std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination);
// The working directory, of any length.
[[nodiscard]] std::expected<Path, IoError> current_directory();

}  // namespace tovel
