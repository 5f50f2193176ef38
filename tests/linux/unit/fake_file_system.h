// An in-memory file system for the Linux file layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "linux/file_system.h"

namespace tovel::testing {

using Extent = std::pair<std::size_t, std::size_t>;  // [start, end)

// Names map to inodes; links are names of their own that stat follows. An
// unnamed file is an inode that no name maps to. Every call is logged by its
// name, so a test can see which way the data went and in what order.
class FakeFileSystem final : public FileSystemCalls {
public:
    struct Inode {
        // The reported size lives apart from data, so a test can make the two disagree; put,
        // truncate and cut change both together.
        FileStatus status;
        std::string data;
        std::vector<Extent> extents;  // where a sparse source has data; empty: everywhere
        std::vector<Extent> written;  // what was written into it, in order
    };

    // How the calls answer; 0 means success.
    int clone_error = EOPNOTSUPP;
    int unnamed_error = 0;   // create_unnamed: EOPNOTSUPP makes the copy take the fallback
    int proc_link_error = 0;
    int descriptor_link_error = 0;
    std::size_t range_chunk = 4;  // bytes one copy_range call moves
    std::optional<int> range_first_error;  // the first copy_range call fails so
    bool range_gives_nothing = false;  // copy_range reports the end at once
    std::size_t read_chunk = 5;
    std::size_t write_chunk = 3;
    // The offset is checked before each call, so bytes already let through may pass the limit.
    // With first at 4 and chunks of 3, the writes at 0 and 3 succeed and the one at 6 fails.
    std::optional<std::pair<std::size_t, int>> write_fails_at;  // after so many bytes, with
    std::optional<std::pair<std::size_t, int>> range_fails_at;
    int seek_data_error = 0;
    int reopen_error = 0;  // reopen_for_reading: ENOENT stands for a system without /proc
    int fchmod_error = 0;
    int futimens_error = 0;
    int close_error = 0;
    // write and copy_range count pieces, read does not. 0 stops before anything has moved.
    int pieces_before_stop = -1;  // interrupted() once this many pieces moved; -1: never
    // Looked up by the path as passed, before links are followed, and consulted by open_path and
    // open_source as well.
    std::map<std::string, int> stat_errors;  // what stat and stat_name fail with for a name
    // Runs for the errors that go through fail(): write_fails_at, range_fails_at, fchmod_error and
    // futimens_error. The other injected errors return without it.
    std::function<void()> before_failure;  // runs just before an injected failure
    std::function<void()> after_look;  // runs after the source is looked at (open_path)
    std::function<void(std::size_t piece)> before_piece;  // runs before each piece of data moves
    // The clock: each piece moves at this many bytes a second (0: no time).
    std::uint64_t bytes_per_second = 0;
    // Recorded before any injected error is looked at, so calls that fail are in here too.
    std::vector<std::size_t> range_asked;  // the size each copy_range call asked for
    std::vector<std::string> partial;      // remember_partial's paths, "-" for forget_partial

    // Several names may map to one inode, which is how a hard link looks here.
    std::map<std::string, std::uint64_t> names;
    std::map<std::string, std::string> links;  // name -> target
    // No call erases an inode, so a test can still inspect a file after its last name and
    // descriptor are gone.
    std::map<std::uint64_t, Inode> inodes;
    std::vector<std::string> log;
    std::vector<std::size_t> cwd_sizes;
    std::string cwd = "/home/u/work";
    int cwd_error = 0;
    // The mode as the caller asked for it, before unnamed_mode_mask takes bits away; the inode
    // holds the result.
    std::uint32_t created_mode = 0;
    std::string unnamed_folder;
    bool umask_clearable = false;          // clear_umask's answer
    std::uint32_t unnamed_mode_mask = 0777;  // what a default ACL leaves of an unnamed file's mode

    std::uint64_t add_file(const std::string& name, std::string data, std::uint32_t mode = 0644,
                           FileType type = FileType::regular)
    {
        std::uint64_t inode = new_inode(std::move(data), mode, type);
        names[name] = inode;
        return inode;
    }

    // A file of size bytes holding data only in the extents.
    void add_sparse_file(const std::string& name, std::size_t size, std::vector<Extent> extents)
    {
        // Holes stay zero and data gets a letter chosen by position, so bytes copied to the wrong
        // place show up. The extent [26, 29) reads "abc". Extents must lie within size, be in
        // ascending order and have gaps between them, because seek takes the first one that ends
        // beyond the offset.
        std::string data(size, '\0');
        std::size_t allocated = 0;
        for (auto [start, end] : extents) {
            for (std::size_t i = start; i < end; ++i)
                data[i] = static_cast<char>('a' + i % 26);
            allocated += end - start;
        }
        std::uint64_t inode = add_file(name, std::move(data));
        inodes.at(inode).extents = std::move(extents);
        // Replaces the count that add_file took from the full size, so the file looks sparse. With
        // 8192 bytes and one extent of 1000, this gives (1000 + 511) / 512 = 2 blocks instead of
        // 16.
        inodes.at(inode).status.blocks = (allocated + 511) / 512;
    }

    // Another process cuts the file short: its data and its size.
    void cut(const std::string& name, std::size_t size)
    {
        // Links are not followed, and an unknown name throws. Open descriptors keep their offsets,
        // which may now lie beyond the end.
        Inode& inode = inodes.at(names.at(name));
        inode.data.resize(size);
        inode.status.size = size;
    }

    // Null when no name matches; a link's own name does not count. The pointer survives later
    // calls, since adding to a std::map does not move its elements.
    const Inode* file(const std::string& name) const
    {
        auto found = names.find(name);
        return found == names.end() ? nullptr : &inodes.at(found->second);
    }
    std::size_t open_descriptors() const { return open_.size(); }
    // Compares whole entries, so an unlink has to be asked for together with its path, as in
    // "unlink /a".
    bool logged(const std::string& call) const { return std::ranges::find(log, call) != log.end(); }
    // Where the call first appears in the log; the log's size when never.
    std::size_t position(const std::string& call) const
    {
        // A call that was not made sorts after every call that was, so a test comparing two
        // positions should also check that the call was logged.
        return static_cast<std::size_t>(std::ranges::find(log, call) - log.begin());
    }

    std::expected<FileStatus, int> stat(const char* path) override
    {
        log.push_back("stat");
        auto inode = followed(path);
        if (!inode)
            return std::unexpected(inode.error());
        return inodes.at(*inode).status;
    }
    std::expected<FileStatus, int> stat_name(const char* path) override
    {
        log.push_back("stat_name");
        if (auto error = stat_errors.find(path); error != stat_errors.end())
            return std::unexpected(error->second);
        // Answers for the link itself, so a link whose target is missing still succeeds. Ordinary
        // inodes count up from 100, which keeps 9999 distinct in a small test.
        if (links.contains(path)) {
            FileStatus link;
            link.type = FileType::link;
            link.device = 7;
            link.inode = 9999;
            return link;
        }
        return status_of_name(path);
    }
    std::expected<FileStatus, int> fstat(int fd) override
    {
        log.push_back("fstat");
        // As in the other calls that take a descriptor, at() throws if it is not open.
        return inodes.at(open_.at(fd).inode).status;
    }
    std::expected<void, int> getcwd(char* buffer, std::size_t size) override
    {
        cwd_sizes.push_back(size);
        if (cwd_error != 0)
            return std::unexpected(cwd_error);
        // The terminating null needs room too: the 12 characters of "/home/u/work" fail with a
        // buffer of 12 and fit in one of 13.
        if (size <= cwd.size())
            return std::unexpected(ERANGE);
        std::memcpy(buffer, cwd.c_str(), cwd.size() + 1);
        return {};
    }
    std::expected<FileSystemStatus, int> statfs(const char*) override
    {
        log.push_back("statfs");
        return FileSystemStatus{0xEF53, 255};
    }
    std::expected<int, int> open_path(const char* path) override
    {
        log.push_back("open_path");
        auto inode = followed(path);
        if (!inode)
            return std::unexpected(inode.error());
        int fd = open(*inode);
        // The descriptor is open before the hook runs, so the hook can rename, replace or remove
        // the file while fd still leads to the old inode. The exchange empties after_look first,
        // so it fires once.
        if (after_look)
            std::exchange(after_look, nullptr)();
        return fd;
    }
    std::expected<int, int> reopen_for_reading(int path_fd) override
    {
        log.push_back("reopen");
        if (reopen_error != 0)
            return std::unexpected(reopen_error);
        // Goes by the descriptor's inode and not by a name, so it reaches the same file even if
        // the path now leads elsewhere. The new descriptor starts at offset 0.
        return open(open_.at(path_fd).inode);
    }
    std::expected<int, int> open_source(const char* path) override
    {
        log.push_back("open_source");
        // Looks the path up afresh, so a file swapped in since open_path is the one that opens.
        auto inode = followed(path);
        if (!inode)
            return std::unexpected(inode.error());
        return open(*inode);
    }
    std::expected<void, int> clear_nonblocking(int) override
    {
        log.push_back("clear_nonblocking");
        return {};
    }
    std::expected<int, int> create_unnamed(const char* folder, std::uint32_t mode) override
    {
        log.push_back("create_unnamed");
        // Noted before the error check, so a test can see which folder was tried even when the
        // call fails.
        unnamed_folder = folder;
        if (unnamed_error != 0)
            return std::unexpected(unnamed_error);
        created_mode = mode;
        // No name maps to the new inode until link() adds one. A mode of 0644 under a mask of 0640
        // leaves 0640 on the file, while created_mode keeps 0644.
        return open(new_inode("", mode & unnamed_mode_mask, FileType::regular));
    }
    bool clear_umask() override
    {
        log.push_back("clear_umask");
        return umask_clearable;
    }
    std::expected<void, int> link_through_proc(int fd, const char* path) override
    {
        log.push_back("link_through_proc");
        // Shares link() with link_descriptor but has its own error, so a test can make one way
        // fail and the other succeed.
        return link(proc_link_error, fd, path);
    }
    std::expected<void, int> link_descriptor(int fd, const char* path) override
    {
        log.push_back("link_descriptor");
        return link(descriptor_link_error, fd, path);
    }
    std::expected<int, int> create_destination(const char* path, std::uint32_t mode) override
    {
        log.push_back("create_destination");
        // Creation is exclusive: an existing file is not opened or emptied, and a link counts as
        // taken even if its target is missing.
        if (names.contains(path) || links.contains(path))
            return std::unexpected(EEXIST);
        created_mode = mode;
        return open(add_file(path, "", mode));
    }
    std::expected<int, int> duplicate(int fd) override
    {
        log.push_back("duplicate");
        // The new descriptor has an offset of its own, starting at 0.
        return open(open_.at(fd).inode);
    }
    std::expected<void, int> close(int fd) override
    {
        log.push_back("close");
        // The descriptor is gone even when close_error is then reported, as on Linux, so closing
        // again after an error is caught here. ADD_FAILURE fails the test but lets it run on.
        if (open_.erase(fd) != 1)
            ADD_FAILURE() << "closed a descriptor that is not open: " << fd;
        if (close_error != 0)
            return std::unexpected(close_error);
        return {};
    }
    std::expected<void, int> clone(int source, int destination) override
    {
        log.push_back("clone");
        if (clone_error != 0)
            return std::unexpected(clone_error);
        data_of(destination) = data_of(source);
        return {};
    }
    std::expected<std::size_t, int> copy_range(int source, int destination, std::size_t size) override
    {
        log.push_back("copy_range");
        range_asked.push_back(size);
        // Runs before the source is measured, so a hook that cuts or changes the file affects this
        // very piece.
        if (before_piece)
            before_piece(pieces_);
        // Emptied as it is used, so the next call goes on to the checks below.
        if (range_first_error) {
            int error = *std::exchange(range_first_error, std::nullopt);
            return std::unexpected(error);
        }
        if (range_gives_nothing)
            return 0;
        if (range_fails_at && open_.at(destination).offset >= range_fails_at->first)
            return fail(range_fails_at->second);
        Descriptor& from = open_.at(source);
        const std::string& data = inodes.at(from.inode).data;
        // With 10 bytes of data, offset 8 and a chunk of 4, 2 bytes are left to move; the call
        // after that moves 0, which means the end.
        std::size_t n = std::min({size, range_chunk, data.size() - std::min(from.offset, data.size())});
        put(destination, data.substr(from.offset, n));
        from.offset += n;
        ++pieces_;
        // Multiplying first keeps the fraction of a second: 4 bytes at 1000 bytes a second add
        // 4,000,000 ns. Reads and writes do not advance the clock.
        if (bytes_per_second != 0)
            clock_ += std::chrono::nanoseconds(n * 1'000'000'000 / bytes_per_second);
        return n;
    }
    std::expected<std::size_t, int> read(int fd, std::span<std::byte> buffer) override
    {
        log.push_back("read");
        if (before_piece)
            before_piece(pieces_);
        Descriptor& d = open_.at(fd);
        const std::string& data = inodes.at(d.inode).data;
        // The inner min keeps the unsigned subtraction from wrapping when the file was cut to
        // below the offset; nothing is left then, and the read reports the end.
        std::size_t n = std::min({buffer.size(), read_chunk, data.size() - std::min(d.offset, data.size())});
        std::memcpy(buffer.data(), data.data() + d.offset, n);
        d.offset += n;
        return n;
    }
    std::expected<std::size_t, int> write(int fd, std::span<const std::byte> bytes) override
    {
        log.push_back("write");
        if (write_fails_at && open_.at(fd).offset >= write_fails_at->first)
            return fail(write_fails_at->second);
        // Short writes make the caller loop: with the default chunks, a read of 5 bytes takes a
        // write of 3 and another of 2.
        std::size_t n = std::min(bytes.size(), write_chunk);
        put(fd, std::string(reinterpret_cast<const char*>(bytes.data()), n));
        ++pieces_;
        return n;
    }
    std::expected<std::uint64_t, int> seek(int fd, std::uint64_t offset, Seek whence) override
    {
        Descriptor& d = open_.at(fd);
        const Inode& inode = inodes.at(d.inode);
        if (whence == Seek::set) {
            log.push_back("seek");
            // An offset beyond the end is accepted; a later put fills the gap with zeros.
            d.offset = offset;
            return offset;
        }
        log.push_back(whence == Seek::data ? "seek_data" : "seek_hole");
        if (seek_data_error != 0)
            return std::unexpected(seek_data_error);
        // By the size the file reports, which a pseudo file's data may not fill.
        std::size_t size = inode.status.size;
        if (offset >= size)
            return std::unexpected(ENXIO);
        std::vector<Extent> extents = inode.extents.empty() ? std::vector<Extent>{{0, size}} : inode.extents;
        // With extents [4, 8) and [12, 16) in 20 bytes, data from 0 is at 4, the hole from 4 is at
        // 8, data from 8 is at 12, and data from 16 gives ENXIO.
        for (auto [start, end] : extents) {
            if (end <= offset)
                continue;
            // Like lseek, this also moves the offset, so after looking for a hole the caller must
            // seek back to the data before reading it.
            if (whence == Seek::data)
                return d.offset = std::max<std::size_t>(start, offset);
            return d.offset = offset < start ? offset : end;
        }
        if (whence == Seek::data)
            return std::unexpected(ENXIO);
        return d.offset = size;
    }
    std::expected<void, int> truncate(int fd, std::uint64_t size) override
    {
        log.push_back("truncate");
        // Growing adds zeros without touching written, so a test can tell a hole at the end from
        // zeros that were really written. The offset stays where it is.
        data_of(fd).resize(size, '\0');
        inodes.at(open_.at(fd).inode).status.size = size;
        return {};
    }
    std::expected<void, int> fchmod(int fd, std::uint32_t mode) override
    {
        log.push_back("fchmod");
        if (fchmod_error != 0)
            return fail(fchmod_error);
        inodes.at(open_.at(fd).inode).status.mode = mode;
        return {};
    }
    std::expected<void, int> futimens(int fd, Timestamp access, Timestamp modification) override
    {
        log.push_back("futimens");
        if (futimens_error != 0)
            return fail(futimens_error);
        FileStatus& status = inodes.at(open_.at(fd).inode).status;
        // put leaves the times alone, so a write after this would not disturb them; the order in
        // the log is what shows whether the times were set last.
        status.access = access;
        status.modification = modification;
        return {};
    }
    std::expected<void, int> unlink(const char* path) override
    {
        log.push_back("unlink " + std::string(path));
        // Removes a link itself and not its target. The inode stays, so open descriptors go on
        // working.
        if (names.erase(path) + links.erase(path) == 0)
            return std::unexpected(ENOENT);
        return {};
    }
    bool interrupted() override { return pieces_before_stop >= 0 && pieces_ >= pieces_before_stop; }
    Clock::time_point now() override { return clock_; }
    void remember_partial(const char* path, int) override { partial.emplace_back(path); }
    void forget_partial() override { partial.emplace_back("-"); }

private:
    struct Descriptor {
        std::uint64_t inode;
        std::size_t offset = 0;
    };

    std::uint64_t new_inode(std::string data, std::uint32_t mode, FileType type)
    {
        // Numbers are not reused, so a replacement under the same name can be told from the
        // original by its inode.
        std::uint64_t inode = next_inode_++;
        FileStatus status;
        status.type = type;
        status.mode = mode;
        status.device = 7;
        status.inode = inode;
        status.size = data.size();
        status.blocks = (data.size() + 511) / 512;
        // Rounds up to whole 512-byte blocks: 0 bytes take 0, 1 byte takes 1 and 513 bytes take 2.
        status.access = {1'600'000'000, 123'456'789};
        // The two times differ and have nanoseconds, so a copy that swaps them or drops the
        // fraction is noticed.
        status.modification = {1'500'000'000, 987'654'321};
        inodes[inode] = {status, std::move(data), {}, {}};
        return inode;
    }
    // The inode a path leads to, links followed, or what the system says.
    std::expected<std::uint64_t, int> followed(const char* path) const
    {
        if (auto error = stat_errors.find(path); error != stat_errors.end())
            return std::unexpected(error->second);
        std::string name = path;
        // Follows one step: the target must be in names, so a link to another link ends in ENOENT.
        if (auto link = links.find(name); link != links.end())
            name = link->second;
        auto found = names.find(name);
        if (found == names.end())
            return std::unexpected(ENOENT);
        return found->second;
    }
    std::expected<FileStatus, int> status_of_name(const std::string& name)
    {
        auto found = names.find(name);
        if (found == names.end())
            return std::unexpected(ENOENT);
        return inodes.at(found->second).status;
    }
    std::expected<void, int> link(int error, int fd, const char* path)
    {
        if (error != 0)
            return std::unexpected(error);
        if (names.contains(path) || links.contains(path))
            return std::unexpected(EEXIST);
        // The name shares the descriptor's inode, so what was written and set before linking shows
        // under it at once.
        names[path] = open_.at(fd).inode;
        return {};
    }
    int open(std::uint64_t inode)
    {
        // Numbers are not reused, unlike the kernel's, so a stale descriptor cannot reach a file
        // opened later.
        int fd = next_fd_++;
        open_[fd] = {inode};
        return fd;
    }
    std::string& data_of(int fd) { return inodes.at(open_.at(fd).inode).data; }
    // Writes at the descriptor's offset, as the kernel does.
    void put(int fd, const std::string& bytes)
    {
        Descriptor& d = open_.at(fd);
        Inode& inode = inodes.at(d.inode);
        // Grows the file when the bytes reach past its end; a gap before the offset becomes zeros.
        // Bytes that lie beyond the written range are kept.
        if (inode.data.size() < d.offset + bytes.size())
            inode.data.resize(d.offset + bytes.size(), '\0');
        inode.data.replace(d.offset, bytes.size(), bytes);
        inode.status.size = inode.data.size();
        if (!bytes.empty()) {
            // A write that continues the last one extends its extent, so chunk sizes do not show:
            // 3 bytes at 0 and 2 at 3 become [0, 5). A write at 8 then starts a new entry, which
            // reveals the skipped hole.
            if (!inode.written.empty() && inode.written.back().second == d.offset)
                inode.written.back().second += bytes.size();
            else
                inode.written.emplace_back(d.offset, d.offset + bytes.size());
        }
        d.offset += bytes.size();
    }
    std::unexpected<int> fail(int error)
    {
        // The hook sees the state as it was when the call failed, before the caller can begin to
        // clean up.
        if (before_failure)
            before_failure();
        return std::unexpected(error);
    }

    std::map<int, Descriptor> open_;
    int next_fd_ = 3;
    Clock::time_point clock_{};
    std::uint64_t next_inode_ = 100;
    int pieces_ = 0;
};

}  // namespace tovel::testing
