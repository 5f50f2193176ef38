// Existence tests, copies and the working directory on Linux.
//
// The decisions (which file is copied, how the data goes, how the copy is
// published, when a failed copy may remove what it made, how the working
// directory's buffer grows) are plain functions over FileSystemCalls, so
// they run against a fake; file_system_posix.cpp gives the real calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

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

// What statfs tells of a file system.
struct FileSystemStatus {
    std::uint64_t type = 0;       // its magic number (f_type)
    std::uint64_t name_max = 0;   // the longest name a folder takes (f_namelen)
};

enum class Seek { set, data, hole };

// Thin system calls. Each gives its result or the errno it failed with;
// EINTR is retried, unless a stop has been noted, which it then reports.
// Paths end in a NUL.
class FileSystemCalls {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~FileSystemCalls() = default;
    // stat: follows links.
    virtual std::expected<FileStatus, int> stat(const char* path) = 0;
    // fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW): the name itself.
    virtual std::expected<FileStatus, int> stat_name(const char* path) = 0;
    virtual std::expected<FileStatus, int> fstat(int fd) = 0;
    virtual std::expected<FileSystemStatus, int> statfs(const char* path) = 0;
    // getcwd into buffer (ERANGE when size is too small).
    virtual std::expected<void, int> getcwd(char* buffer, std::size_t size) = 0;
    // open with O_PATH | O_CLOEXEC: follows links, and opens nothing for
    // reading or writing, so that a FIFO's writer or a device never notices.
    virtual std::expected<int, int> open_path(const char* path) = 0;
    // open of /proc/self/fd/N with O_RDONLY | O_CLOEXEC | O_NOCTTY: the very
    // file that the O_PATH descriptor holds, for reading; waits, as any open
    // does, for a lease's holder to let go. ENOENT where /proc is not mounted.
    virtual std::expected<int, int> reopen_for_reading(int path_fd) = 0;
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
    // linkat of /proc/self/fd/N with AT_SYMLINK_FOLLOW: the same for any
    // process, where /proc is mounted (ENOENT where it is not).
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
    // The clock that sizes the pieces of a copy.
    virtual Clock::time_point now() { return Clock::now(); }
    // While the fallback's copy exists under its name: a second signal to
    // stop, which ends the process at once, removes it first (if the name
    // still holds this file). Cleared by forget_partial.
    virtual void remember_partial(const char* /*path*/, int /*fd*/) {}
    virtual void forget_partial() {}
    // Sets the process's umask to 0; false where it is left as it is. The
    // copies take their sources' modes whatever the umask: with none, an
    // unnamed copy can be created with its mode.
    virtual bool clear_umask() { return false; }
};

// How far the copy of the current file has got: bytes so far and the size
// the source had when it was looked at.
using CopyProgress = std::function<void(std::uint64_t copied, std::uint64_t size)>;

// The buffer of the copies that read and write, made when first needed.
// A copy of it is a buffer of its own, empty until needed.
class CopyBuffer {
public:
    CopyBuffer() = default;
    CopyBuffer(const CopyBuffer&) {}
    CopyBuffer& operator=(const CopyBuffer&) { return *this; }
    // Empty when no memory is to be had.
    [[nodiscard]] std::span<std::byte> get();

private:
    std::unique_ptr<std::byte[]> bytes_;
};

// The destination folder of a run and what copies there have taught: one
// per run for the naming thread, one per worker for its own copies. Starts
// with what a folder that takes everything would allow; the first refusal
// of each way of copying is remembered, so that it is not asked again.
struct CopyPlace {
    // The folder the copies go into.
    Path folder = ".";
    // The folder's longest name; 0: not known, and the system says.
    std::uint64_t name_max = 0;
    // A network or FUSE file system may report a lost write only when the
    // file is closed: the copy then keeps a second descriptor to see it.
    bool late_write_errors = false;
    bool unnamed_files = true;            // O_TMPFILE
    // An unnamed file gets the very mode it is created with: no umask, no
    // default ACL narrows it. Its copy then needs no fchmod.
    bool unnamed_mode_exact = false;
    bool descriptor_links = true;         // linkat with AT_EMPTY_PATH
    std::vector<std::uint64_t> no_clone;  // source devices whose files FICLONE refused
    // The measured rate of the data, which sizes each piece.
    std::uint64_t bytes_timed = 0;
    FileSystemCalls::Clock::duration time_taken{};
    CopyBuffer buffer;
};

// What the run learns of a destination folder's file system.
[[nodiscard]] CopyPlace copy_place(const FileSystemStatus& folder);

// The copy of one source, made in steps so that its data is copied once,
// whatever the names it is tried under: look at the source, fill a copy
// where no name shows it, then name it. Movable, so that a worker can fill
// it and the naming thread name it.
class SourceCopy {
public:
    explicit SourceCopy(PathView source);
    SourceCopy(SourceCopy&& other) noexcept;
    SourceCopy& operator=(SourceCopy&& other) noexcept;
    SourceCopy(const SourceCopy&) = delete;
    SourceCopy& operator=(const SourceCopy&) = delete;
    ~SourceCopy();

    // Looks at the source once, without opening it for reading: only the
    // system's ENOENT or ENOTDIR make it missing.
    void look(FileSystemCalls& calls);
    [[nodiscard]] bool missing() const { return missing_; }
    // What the look or the fill failed with; none while neither has.
    [[nodiscard]] const IoError* failure() const { return state_ == State::failed ? &*error_ : nullptr; }
    // Copies the data, bits and times into a file without a name in the
    // place's folder. Where the folder takes no such file, nothing: the
    // copy is then made under its name. A failure is kept for place_at.
    void fill(CopyPlace& place, FileSystemCalls& calls, const CopyProgress& progress = {});
    // Names the copy (or, in the fallback, copies it under the name); never
    // replaces: a name that is taken, even by a link, is AlreadyExists, and
    // the filled copy waits for the next name. Gives the bytes copied.
    [[nodiscard]] std::expected<std::uint64_t, IoError> place_at(PathView destination, CopyPlace& place,
                                                                FileSystemCalls& calls,
                                                                const CopyProgress& progress = {});
    // The size the source had when it was looked at (0 before).
    [[nodiscard]] std::uint64_t size() const { return status_.size; }
    // Closes what it holds; a copy never named is gone with it.
    void release();

private:
    enum class State { new_copy, looked, opened, filled, placed, failed };

    void fail(IoError error);
    void open_for_reading(FileSystemCalls& calls);

    Path source_;
    State state_ = State::new_copy;
    bool missing_ = false;
    FileSystemCalls* calls_ = nullptr;  // whose descriptors these are
    int path_fd_ = -1;
    int input_fd_ = -1;
    int unnamed_fd_ = -1;
    FileStatus status_;
    std::uint64_t copied_ = 0;
    std::optional<IoError> error_;
};

// Whether an entry holds the name, a link that leads nowhere included.
// Anything that cannot be examined counts as free, and so does a path that
// holds a NUL byte, which no system call can take.
[[nodiscard]] bool path_exists(PathView path, FileSystemCalls& calls);
// Whether the copy's own attempt settles a name: its numbered forms (up to
// four bytes longer) all fit the folder, and neither linkat nor the
// exclusive create ever replaces. Near the limit a name is looked up first,
// so that a copy that could get no name is never made.
[[nodiscard]] bool name_settled_by_copy(PathView destination, const CopyPlace& place);
// Whether nothing is there, following links: only the system's ENOENT and
// ENOTDIR say so. A path with a NUL byte is not missing: the copy refuses it.
[[nodiscard]] bool path_missing(PathView path, FileSystemCalls& calls);
// A source that is not a regular file fails before it is opened and before
// anything is created: EISDIR for a directory, "Not a regular file" for a
// FIFO, socket or device. An interrupted copy fails with EINTR. The whole
// copy in one call: look, fill, name.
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
