// The Linux file layer's decisions against an in-memory file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "linux/file_system.h"

namespace tovel {
namespace {

using namespace std::string_literals;

using Extent = std::pair<std::size_t, std::size_t>;  // [start, end)

// Names map to inodes; links are names of their own that stat follows. An
// unnamed file is an inode that no name maps to. Every call is logged by its
// name, so a test can see which way the data went and in what order.
class FakeFileSystem final : public FileSystemCalls {
public:
    struct Inode {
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
    std::optional<std::pair<std::size_t, int>> write_fails_at;  // after so many bytes, with
    std::optional<std::pair<std::size_t, int>> range_fails_at;
    int seek_data_error = 0;
    int fchmod_error = 0;
    int futimens_error = 0;
    int close_error = 0;
    int pieces_before_stop = -1;  // interrupted() once this many pieces moved; -1: never
    std::map<std::string, int> stat_errors;  // what stat and stat_name fail with for a name
    std::function<void()> before_failure;  // runs just before an injected failure
    std::function<void()> after_look;  // runs after the first stat of the source

    std::map<std::string, std::uint64_t> names;
    std::map<std::string, std::string> links;  // name -> target
    std::map<std::uint64_t, Inode> inodes;
    std::vector<std::string> log;
    std::vector<std::size_t> cwd_sizes;
    std::string cwd = "/home/u/work";
    int cwd_error = 0;
    std::uint32_t created_mode = 0;
    std::string unnamed_folder;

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
        std::string data(size, '\0');
        std::size_t allocated = 0;
        for (auto [start, end] : extents) {
            for (std::size_t i = start; i < end; ++i)
                data[i] = static_cast<char>('a' + i % 26);
            allocated += end - start;
        }
        std::uint64_t inode = add_file(name, std::move(data));
        inodes.at(inode).extents = std::move(extents);
        inodes.at(inode).status.blocks = (allocated + 511) / 512;
    }

    const Inode* file(const std::string& name) const
    {
        auto found = names.find(name);
        return found == names.end() ? nullptr : &inodes.at(found->second);
    }
    std::size_t open_descriptors() const { return open_.size(); }
    bool logged(const std::string& call) const { return std::ranges::find(log, call) != log.end(); }
    // Where the call first appears in the log; the log's size when never.
    std::size_t position(const std::string& call) const
    {
        return static_cast<std::size_t>(std::ranges::find(log, call) - log.begin());
    }

    std::expected<FileStatus, int> stat(const char* path) override
    {
        log.push_back("stat");
        if (auto error = stat_errors.find(path); error != stat_errors.end())
            return std::unexpected(error->second);
        std::string name = path;
        if (auto link = links.find(name); link != links.end())
            name = link->second;
        auto status = status_of_name(name);
        if (after_look)
            std::exchange(after_look, nullptr)();
        return status;
    }
    std::expected<FileStatus, int> stat_name(const char* path) override
    {
        log.push_back("stat_name");
        if (auto error = stat_errors.find(path); error != stat_errors.end())
            return std::unexpected(error->second);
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
        return inodes.at(open_.at(fd).inode).status;
    }
    std::expected<void, int> getcwd(char* buffer, std::size_t size) override
    {
        cwd_sizes.push_back(size);
        if (cwd_error != 0)
            return std::unexpected(cwd_error);
        if (size <= cwd.size())
            return std::unexpected(ERANGE);
        std::memcpy(buffer, cwd.c_str(), cwd.size() + 1);
        return {};
    }
    std::expected<int, int> open_source(const char* path) override
    {
        log.push_back("open_source");
        std::string name = path;
        if (auto link = links.find(name); link != links.end())
            name = link->second;
        auto found = names.find(name);
        if (found == names.end())
            return std::unexpected(ENOENT);
        return open(found->second);
    }
    std::expected<void, int> clear_nonblocking(int) override
    {
        log.push_back("clear_nonblocking");
        return {};
    }
    std::expected<int, int> create_unnamed(const char* folder, std::uint32_t mode) override
    {
        log.push_back("create_unnamed");
        unnamed_folder = folder;
        if (unnamed_error != 0)
            return std::unexpected(unnamed_error);
        created_mode = mode;
        return open(new_inode("", mode, FileType::regular));
    }
    std::expected<void, int> link_through_proc(int fd, const char* path) override
    {
        log.push_back("link_through_proc");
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
        if (names.contains(path) || links.contains(path))
            return std::unexpected(EEXIST);
        created_mode = mode;
        return open(add_file(path, "", mode));
    }
    std::expected<int, int> duplicate(int fd) override
    {
        log.push_back("duplicate");
        return open(open_.at(fd).inode);
    }
    std::expected<void, int> close(int fd) override
    {
        log.push_back("close");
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
        std::size_t n = std::min({size, range_chunk, data.size() - std::min(from.offset, data.size())});
        put(destination, data.substr(from.offset, n));
        from.offset += n;
        ++pieces_;
        return n;
    }
    std::expected<std::size_t, int> read(int fd, std::span<std::byte> buffer) override
    {
        log.push_back("read");
        Descriptor& d = open_.at(fd);
        const std::string& data = inodes.at(d.inode).data;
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
            d.offset = offset;
            return offset;
        }
        log.push_back(whence == Seek::data ? "seek_data" : "seek_hole");
        if (seek_data_error != 0)
            return std::unexpected(seek_data_error);
        std::size_t size = inode.data.size();
        if (offset >= size)
            return std::unexpected(ENXIO);
        std::vector<Extent> extents = inode.extents.empty() ? std::vector<Extent>{{0, size}} : inode.extents;
        for (auto [start, end] : extents) {
            if (end <= offset)
                continue;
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
        data_of(fd).resize(size, '\0');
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
        status.access = access;
        status.modification = modification;
        return {};
    }
    std::expected<void, int> unlink(const char* path) override
    {
        log.push_back("unlink "s + path);
        if (names.erase(path) + links.erase(path) == 0)
            return std::unexpected(ENOENT);
        return {};
    }
    bool interrupted() override { return pieces_before_stop >= 0 && pieces_ >= pieces_before_stop; }
    void copied(std::uint64_t bytes_so_far, std::uint64_t size) override { progress.emplace_back(bytes_so_far, size); }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;  // what copied() was told, in order

private:
    struct Descriptor {
        std::uint64_t inode;
        std::size_t offset = 0;
    };

    std::uint64_t new_inode(std::string data, std::uint32_t mode, FileType type)
    {
        std::uint64_t inode = next_inode_++;
        FileStatus status;
        status.type = type;
        status.mode = mode;
        status.device = 7;
        status.inode = inode;
        status.size = data.size();
        status.blocks = (data.size() + 511) / 512;
        status.access = {1'600'000'000, 123'456'789};
        status.modification = {1'500'000'000, 987'654'321};
        inodes[inode] = {status, std::move(data), {}, {}};
        return inode;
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
        names[path] = open_.at(fd).inode;
        return {};
    }
    int open(std::uint64_t inode)
    {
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
        if (inode.data.size() < d.offset + bytes.size())
            inode.data.resize(d.offset + bytes.size(), '\0');
        inode.data.replace(d.offset, bytes.size(), bytes);
        inode.status.size = inode.data.size();
        if (!bytes.empty()) {
            if (!inode.written.empty() && inode.written.back().second == d.offset)
                inode.written.back().second += bytes.size();
            else
                inode.written.emplace_back(d.offset, d.offset + bytes.size());
        }
        d.offset += bytes.size();
    }
    std::unexpected<int> fail(int error)
    {
        if (before_failure)
            before_failure();
        return std::unexpected(error);
    }

    std::map<int, Descriptor> open_;
    int next_fd_ = 3;
    std::uint64_t next_inode_ = 100;
    int pieces_ = 0;
};

const std::string CONTENT = "The quick brown fox jumps over the lazy dog.\n";

// Each test runs both ways of making the copy: unnamed until complete, and
// the fallback where the file system has no unnamed files.
struct Way {
    const char* what;
    int unnamed_error;
    bool fallback() const { return unnamed_error != 0; }
};
const Way WAYS[] = {{"unnamed until complete", 0}, {"created under its name", EOPNOTSUPP}};

// The data goes by the first way the file systems take; the copy is the
// same whichever way it went.
TEST(PosixCopyFile, TakesTheFirstWayTheFileSystemsAllow)
{
    struct Case {
        const char* what;
        int clone_error;
        std::optional<int> range_first_error;
        bool range_gives_nothing;
        bool expect_range;
        bool expect_read;
    };
    const Case cases[] = {
        {"reflink", 0, std::nullopt, false, false, false},
        {"in-kernel copy", EOPNOTSUPP, std::nullopt, false, true, false},
        {"in-kernel copy, clone not a known ioctl", ENOTTY, std::nullopt, false, true, false},
        {"other file systems", EOPNOTSUPP, EXDEV, false, true, true},
        {"no copy_file_range here", EOPNOTSUPP, EOPNOTSUPP, false, true, true},
        {"older kernel", EOPNOTSUPP, ENOSYS, false, true, true},
        {"file the kernel cannot copy", EOPNOTSUPP, EINVAL, false, true, true},
        {"pseudo file that copy_file_range sees empty", EOPNOTSUPP, std::nullopt, true, true, true},
    };
    for (const Way& way : WAYS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.what) + ", " + c.what);
            FakeFileSystem fs;
            fs.unnamed_error = way.unnamed_error;
            fs.clone_error = c.clone_error;
            fs.range_first_error = c.range_first_error;
            fs.range_gives_nothing = c.range_gives_nothing;
            fs.add_file("/src/a.txt", CONTENT, 0640);

            auto copied = copy_file("/src/a.txt", "./a.txt", fs);

            ASSERT_TRUE(copied.has_value());
            EXPECT_EQ(*copied, 45u);
            const auto* made = fs.file("./a.txt");
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->data, "The quick brown fox jumps over the lazy dog.\n");
            EXPECT_EQ(made->status.mode, 0640u);
            EXPECT_EQ(made->status.access, (Timestamp{1'600'000'000, 123'456'789}));
            EXPECT_EQ(made->status.modification, (Timestamp{1'500'000'000, 987'654'321}));
            EXPECT_TRUE(fs.logged("clone"));
            EXPECT_EQ(fs.logged("copy_range"), c.expect_range);
            EXPECT_EQ(fs.logged("read"), c.expect_read);
            EXPECT_EQ(fs.logged("create_destination"), way.fallback());
            EXPECT_EQ(fs.open_descriptors(), 0u);
        }
    }
}

TEST(PosixCopyFile, EmptyFileGivesZeroBytes)
{
    FakeFileSystem fs;
    fs.add_file("/src/empty", "");
    auto copied = copy_file("/src/empty", "./empty", fs);
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(*copied, 0u);
    ASSERT_NE(fs.file("./empty"), nullptr);
    EXPECT_EQ(fs.file("./empty")->data, "");
}

// Created private, then given exactly the source's permission bits, without
// set-user-ID, set-group-ID or sticky. A file system without chmod keeps
// the bits it gives every file; one that refuses the bits fails the copy.
TEST(PosixCopyFile, PermissionBitsWithoutTheSpecialOnes)
{
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0640, 0640}, {0755, 0755}, {04755, 0755}, {02750, 0750}, {01777, 0777}, {0444, 0444}, {0, 0},
    };
    for (auto [source_mode, copy_mode] : cases) {
        SCOPED_TRACE(source_mode);
        FakeFileSystem fs;
        fs.add_file("/src/tool", CONTENT, source_mode);
        ASSERT_TRUE(copy_file("/src/tool", "./tool", fs).has_value());
        EXPECT_EQ(fs.created_mode, 0600u);
        EXPECT_EQ(fs.file("./tool")->status.mode, copy_mode);
    }
    for (int error : {ENOSYS, EOPNOTSUPP}) {
        SCOPED_TRACE(error);
        FakeFileSystem fs;
        fs.unnamed_error = EOPNOTSUPP;
        fs.fchmod_error = error;
        fs.add_file("/src/tool", CONTENT, 0755);
        ASSERT_TRUE(copy_file("/src/tool", "./tool", fs).has_value());
        EXPECT_EQ(fs.file("./tool")->data, CONTENT);
        EXPECT_EQ(fs.file("./tool")->status.modification, (Timestamp{1'500'000'000, 987'654'321}));
    }
}

// No name shows the copy before its data, bits and times are all there and
// the writing descriptor is closed; then one link names it, never replacing.
TEST(PosixCopyFile, TheNameAppearsOnlyWhenTheCopyIsComplete)
{
    FakeFileSystem fs;
    fs.add_file("/src/a.txt", CONTENT, 0640);
    fs.range_chunk = 7;
    auto copied = copy_file("/src/a.txt", "./a.txt", fs);
    ASSERT_TRUE(copied.has_value());

    EXPECT_EQ(fs.unnamed_folder, ".");
    std::size_t linked = fs.position("link_descriptor");
    ASSERT_LT(linked, fs.log.size());
    EXPECT_LT(fs.position("futimens"), fs.position("duplicate"));
    EXPECT_LT(fs.position("duplicate"), fs.position("close"));
    EXPECT_LT(fs.position("close"), linked);  // the writing descriptor, closed before the name
    EXPECT_FALSE(fs.logged("create_destination"));
    EXPECT_FALSE(fs.logged("unlink ./a.txt"));
    EXPECT_EQ(fs.file("./a.txt")->data, CONTENT);
    EXPECT_EQ(fs.open_descriptors(), 0u);

    // The folder the unnamed file is made in is the destination's.
    const std::pair<const char*, const char*> folders[] = {
        {"./a.txt", "."}, {"a.txt", "."}, {"/x/y/a.txt", "/x/y"}, {"/a.txt", "/"}};
    for (auto [destination, folder] : folders) {
        FakeFileSystem other;
        other.add_file("/src/a.txt", CONTENT);
        ASSERT_TRUE(copy_file("/src/a.txt", destination, other).has_value()) << destination;
        EXPECT_EQ(other.unnamed_folder, folder) << destination;
    }
}

// Where the process may not link the descriptor itself, the copy is named
// through /proc; when neither works, /proc's reason is the one reported.
// A name taken is taken either way.
TEST(PosixCopyFile, NamedThroughProcWhereTheDescriptorMayNotBeLinked)
{
    struct Case {
        int descriptor_error, proc_error;
        std::optional<IoError> error;
        bool through_proc;
    };
    const Case cases[] = {
        {0, 0, std::nullopt, false},
        {ENOENT, 0, std::nullopt, true},
        {ENOENT, EACCES, IoError::os(EACCES), true},
        {EROFS, 0, IoError::os(EROFS), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptor_error * 1000 + c.proc_error);
        FakeFileSystem fs;
        fs.descriptor_link_error = c.descriptor_error;
        fs.proc_link_error = c.proc_error;
        fs.add_file("/src/a.txt", CONTENT);
        auto copied = copy_file("/src/a.txt", "./a.txt", fs);
        if (c.error) {
            ASSERT_FALSE(copied.has_value());
            EXPECT_EQ(copied.error(), *c.error);
            EXPECT_EQ(fs.file("./a.txt"), nullptr);
        } else {
            ASSERT_TRUE(copied.has_value());
            EXPECT_EQ(fs.file("./a.txt")->data, CONTENT);
        }
        EXPECT_EQ(fs.logged("link_through_proc"), c.through_proc);
        EXPECT_EQ(fs.open_descriptors(), 0u);
    }
    FakeFileSystem fs;
    fs.descriptor_link_error = ENOENT;
    fs.add_file("/src/a.txt", CONTENT);
    fs.add_file("./a.txt", "mine");
    auto copied = copy_file("/src/a.txt", "./a.txt", fs);
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), IoError::os(EEXIST));
    EXPECT_EQ(fs.file("./a.txt")->data, "mine");
}

// O_TMPFILE refused by the file system or the kernel: the exclusive create.
// Any other refusal is the copy's failure.
TEST(PosixCopyFile, FallsBackOnlyWhereUnnamedFilesCannotBeMade)
{
    const std::pair<int, bool> cases[] = {
        {EOPNOTSUPP, true}, {EISDIR, true}, {EINVAL, true}, {EACCES, false}, {EROFS, false}, {ENOSPC, false},
    };
    for (auto [error, falls_back] : cases) {
        SCOPED_TRACE(error);
        FakeFileSystem fs;
        fs.unnamed_error = error;
        fs.add_file("/src/a.txt", CONTENT);
        auto copied = copy_file("/src/a.txt", "./a.txt", fs);
        EXPECT_EQ(copied.has_value(), falls_back);
        EXPECT_EQ(fs.logged("create_destination"), falls_back);
        if (falls_back)
            EXPECT_EQ(fs.file("./a.txt")->data, CONTENT);
        else
            EXPECT_EQ(copied.error(), IoError::os(error));
        EXPECT_EQ(fs.open_descriptors(), 0u);
    }
}

// A failure once the copy has begun leaves no name and reports the
// failure's own error: the unnamed copy is never named, the fallback's is
// removed.
TEST(PosixCopyFile, FailureAfterCreationLeavesNothing)
{
    struct Case {
        const char* what;
        std::function<void(FakeFileSystem&)> arrange;
        IoError error;
        bool expect_read;
    };
    const Case cases[] = {
        {"disk full while writing", [](FakeFileSystem& fs) {
             fs.range_first_error = EXDEV;
             fs.write_fails_at = {{9, ENOSPC}};
         }, IoError::os(ENOSPC), true},
        {"past the file size limit", [](FakeFileSystem& fs) {
             fs.range_first_error = EXDEV;
             fs.write_fails_at = {{6, EFBIG}};
         }, IoError::os(EFBIG), true},
        {"a write that writes nothing", [](FakeFileSystem& fs) {
             fs.range_first_error = EXDEV;
             fs.write_chunk = 0;
         }, IoError::classified(ErrorKind::WriteZero, "Failed to write the whole buffer"), true},
        {"disk full in the kernel's copy", [](FakeFileSystem& fs) { fs.range_fails_at = {{8, ENOSPC}}; },
         IoError::os(ENOSPC), false},
        {"read error in the kernel's copy at once", [](FakeFileSystem& fs) { fs.range_first_error = EIO; },
         IoError::os(EIO), false},
        {"mode refused", [](FakeFileSystem& fs) { fs.fchmod_error = EPERM; }, IoError::os(EPERM), false},
        {"times refused", [](FakeFileSystem& fs) { fs.futimens_error = EPERM; }, IoError::os(EPERM), false},
    };
    for (const Way& way : WAYS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.what) + ", " + c.what);
            FakeFileSystem fs;
            fs.unnamed_error = way.unnamed_error;
            fs.add_file("/src/a.txt", CONTENT);
            c.arrange(fs);

            auto copied = copy_file("/src/a.txt", "./a.txt", fs);

            ASSERT_FALSE(copied.has_value());
            EXPECT_EQ(copied.error(), c.error);
            EXPECT_EQ(fs.file("./a.txt"), nullptr);
            EXPECT_FALSE(fs.logged("link_descriptor"));
            EXPECT_EQ(fs.logged("unlink ./a.txt"), way.fallback());
            EXPECT_EQ(fs.logged("read"), c.expect_read);
            EXPECT_EQ(fs.open_descriptors(), 0u);
            ASSERT_NE(fs.file("/src/a.txt"), nullptr);
            EXPECT_EQ(fs.file("/src/a.txt")->data, "The quick brown fox jumps over the lazy dog.\n");
        }
    }
}

// A stop asked for while the data goes: the copy is abandoned at the next
// piece, by any way of copying, and leaves nothing; asked for before, the
// source is not even looked at.
TEST(PosixCopyFile, InterruptionAbandonsTheCopy)
{
    struct Case {
        const char* what;
        std::function<void(FakeFileSystem&)> arrange;
    };
    const Case cases[] = {
        {"in-kernel copy", [](FakeFileSystem&) {}},
        {"reading and writing", [](FakeFileSystem& fs) { fs.range_first_error = EXDEV; }},
        {"extent by extent", [](FakeFileSystem& fs) {
             fs.names.erase("/src/a.txt");
             fs.add_sparse_file("/src/a.txt", 4000, {{0, 10}, {2000, 2010}});
         }},
    };
    for (const Way& way : WAYS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.what) + ", " + c.what);
            FakeFileSystem fs;
            fs.unnamed_error = way.unnamed_error;
            fs.add_file("/src/a.txt", CONTENT);
            c.arrange(fs);
            fs.pieces_before_stop = 2;

            auto copied = copy_file("/src/a.txt", "./a.txt", fs);

            ASSERT_FALSE(copied.has_value());
            EXPECT_EQ(copied.error(), IoError::os(EINTR));
            EXPECT_EQ(fs.file("./a.txt"), nullptr);
            EXPECT_EQ(fs.logged("unlink ./a.txt"), way.fallback());
            EXPECT_FALSE(fs.logged("fchmod"));
            EXPECT_EQ(fs.open_descriptors(), 0u);
        }
    }
    FakeFileSystem fs;
    fs.add_file("/src/a.txt", CONTENT);
    fs.pieces_before_stop = 0;
    ASSERT_FALSE(copy_file("/src/a.txt", "./a.txt", fs).has_value());
    EXPECT_TRUE(fs.log.empty());
}

// Between the failure and the cleanup another process put its own file or
// a link under the fallback's name, or removed the name: whatever is there
// now is left as it is.
TEST(PosixCopyFile, CleanupLeavesANameThatNoLongerHoldsTheCopy)
{
    struct Case {
        const char* what;
        std::function<void(FakeFileSystem&)> meanwhile;
        const char* left;  // the data under the name afterwards, or null for none
    };
    const Case cases[] = {
        {"another file renamed onto the name", [](FakeFileSystem& fs) { fs.add_file("./a.txt", "theirs"); },
         "theirs"},
        {"a link put in its place", [](FakeFileSystem& fs) {
             fs.names.erase("./a.txt");
             fs.links["./a.txt"] = "/src/a.txt";
         }, nullptr},
        {"the name removed", [](FakeFileSystem& fs) { fs.names.erase("./a.txt"); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFileSystem fs;
        fs.unnamed_error = EOPNOTSUPP;
        fs.add_file("/src/a.txt", CONTENT);
        fs.range_first_error = EXDEV;
        fs.write_fails_at = {{6, ENOSPC}};
        fs.before_failure = [&] { c.meanwhile(fs); };

        auto copied = copy_file("/src/a.txt", "./a.txt", fs);

        ASSERT_FALSE(copied.has_value());
        EXPECT_EQ(copied.error(), IoError::os(ENOSPC));
        EXPECT_FALSE(fs.logged("unlink ./a.txt"));
        if (c.left != nullptr) {
            ASSERT_NE(fs.file("./a.txt"), nullptr);
            EXPECT_EQ(fs.file("./a.txt")->data, c.left);
        }
        EXPECT_EQ(fs.open_descriptors(), 0u);
    }
}

// The fallback's descriptor is held until the name is checked and removed:
// closed first, the inode could be freed and its number given to a new file.
TEST(PosixCopyFile, CleanupRunsWhileTheCopyIsStillOpen)
{
    FakeFileSystem fs;
    fs.unnamed_error = EOPNOTSUPP;
    fs.add_file("/src/a.txt", CONTENT);
    fs.fchmod_error = EPERM;
    ASSERT_FALSE(copy_file("/src/a.txt", "./a.txt", fs).has_value());
    auto unlinked = std::ranges::find(fs.log, "unlink ./a.txt");
    ASSERT_NE(unlinked, fs.log.end());
    EXPECT_EQ(std::count(unlinked, fs.log.end(), "close"), 2);  // the copy's, then the source's
}

// Only a regular file is opened: a FIFO, socket or device is refused on its
// look alone, before anything is opened or created.
TEST(PosixCopyFile, OnlyARegularFileIsOpened)
{
    const IoError not_regular = IoError::classified(ErrorKind::InvalidInput, "Not a regular file");
    const std::pair<FileType, IoError> cases[] = {
        {FileType::directory, IoError::os(EISDIR)}, {FileType::fifo, not_regular},
        {FileType::socket, not_regular},            {FileType::character_device, not_regular},
        {FileType::block_device, not_regular},
    };
    for (const auto& [type, error] : cases) {
        SCOPED_TRACE(static_cast<int>(type));
        FakeFileSystem fs;
        fs.add_file("/src/thing", "", 0644, type);

        auto copied = copy_file("/src/thing", "./thing", fs);

        ASSERT_FALSE(copied.has_value());
        EXPECT_EQ(copied.error(), error);
        EXPECT_EQ(fs.log, std::vector<std::string>{"stat"});
        EXPECT_EQ(fs.file("./thing"), nullptr);
    }
}

// The name led elsewhere by the time it was opened: the opened file is not
// the one that was looked at, and it is not copied. A regular file is read
// only once it blocks as files do.
TEST(PosixCopyFile, TheOpenedFileMustBeTheOneLookedAt)
{
    struct Case {
        const char* what;
        FileType replacement;
        IoError error;
    };
    const Case cases[] = {
        {"a FIFO put in its place", FileType::fifo, IoError::classified(ErrorKind::InvalidInput, "Not a regular file")},
        {"another file put in its place", FileType::regular,
         IoError::classified(ErrorKind::InvalidInput, "Source file was replaced while it was opened")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFileSystem fs;
        fs.add_file("/src/a.txt", CONTENT);
        fs.after_look = [&] { fs.add_file("/src/a.txt", "other", 0644, c.replacement); };

        auto copied = copy_file("/src/a.txt", "./a.txt", fs);

        ASSERT_FALSE(copied.has_value());
        EXPECT_EQ(copied.error(), c.error);
        EXPECT_FALSE(fs.logged("create_unnamed"));
        EXPECT_EQ(fs.open_descriptors(), 0u);
    }

    FakeFileSystem fs;
    fs.add_file("/src/a.txt", CONTENT);
    ASSERT_TRUE(copy_file("/src/a.txt", "./a.txt", fs).has_value());
    EXPECT_LT(fs.position("open_source"), fs.position("clear_nonblocking"));
    EXPECT_LT(fs.position("clear_nonblocking"), fs.position("clone"));
}

// A name that is taken, even by a link that leads nowhere, or one that
// another process takes while the copy is made, is never written through
// or replaced: EEXIST, which sends the caller on to the next name.
TEST(PosixCopyFile, TakenNameIsNeitherWrittenThroughNorReplaced)
{
    for (const Way& way : WAYS) {
        SCOPED_TRACE(way.what);
        FakeFileSystem fs;
        fs.unnamed_error = way.unnamed_error;
        fs.add_file("/src/a.txt", CONTENT);
        fs.add_file("./a.txt", "mine");
        fs.links["./b.txt"] = "./missing";

        for (const char* destination : {"./a.txt", "./b.txt"}) {
            SCOPED_TRACE(destination);
            auto copied = copy_file("/src/a.txt", destination, fs);
            ASSERT_FALSE(copied.has_value());
            EXPECT_EQ(copied.error(), IoError::os(EEXIST));
            EXPECT_EQ(copied.error().kind(), ErrorKind::AlreadyExists);
        }
        // Taken after the caller found it free, before the copy is named.
        fs.after_look = [&] { fs.add_file("./c.txt", "theirs"); };
        auto raced = copy_file("/src/a.txt", "./c.txt", fs);
        ASSERT_FALSE(raced.has_value());
        EXPECT_EQ(raced.error(), IoError::os(EEXIST));

        EXPECT_EQ(fs.file("./a.txt")->data, "mine");
        EXPECT_EQ(fs.file("./c.txt")->data, "theirs");
        EXPECT_EQ(fs.links.at("./b.txt"), "./missing");
        EXPECT_FALSE(fs.names.contains("./missing"));
        for (const char* name : {"unlink ./a.txt", "unlink ./b.txt", "unlink ./c.txt"})
            EXPECT_FALSE(fs.logged(name));
        EXPECT_EQ(fs.open_descriptors(), 0u);
    }
}

TEST(PosixCopyFile, MissingSourceIsTheSystemsError)
{
    FakeFileSystem fs;
    fs.stat_errors["/locked/a.txt"] = EACCES;
    for (auto [source, error] : {std::pair{"/src/gone", ENOENT}, std::pair{"/locked/a.txt", EACCES}}) {
        auto copied = copy_file(source, "./a", fs);
        ASSERT_FALSE(copied.has_value());
        EXPECT_EQ(copied.error(), IoError::os(error));
    }
    EXPECT_FALSE(fs.logged("open_source"));
    EXPECT_FALSE(fs.logged("create_unnamed"));
}

// A failed close of the copy is seen before the copy is named: nothing is
// named. In the fallback the name exists already and, the descriptor gone,
// can no longer be told to be this copy's: it stays, and the failure is
// reported.
TEST(PosixCopyFile, FailedCloseOfTheCopyIsReported)
{
    for (const Way& way : WAYS) {
        SCOPED_TRACE(way.what);
        FakeFileSystem fs;
        fs.unnamed_error = way.unnamed_error;
        fs.add_file("/src/a.txt", CONTENT);
        fs.close_error = EIO;
        auto copied = copy_file("/src/a.txt", "./a.txt", fs);
        ASSERT_FALSE(copied.has_value());
        EXPECT_EQ(copied.error(), IoError::os(EIO));
        EXPECT_FALSE(fs.logged("link_descriptor"));
        EXPECT_FALSE(fs.logged("unlink ./a.txt"));
        EXPECT_EQ(fs.file("./a.txt") != nullptr, way.fallback());
        EXPECT_EQ(fs.open_descriptors(), 0u);
    }
}

// A file with holes: only its data is written, where it lies, and the
// size is set at the end; the bytes read back are the source's.
TEST(PosixCopyFile, HolesStayHoles)
{
    struct Case {
        const char* what;
        std::size_t size;
        std::vector<Extent> extents;
        bool by_reading;
        bool truncated;
    };
    const Case cases[] = {
        {"data, hole, data, hole", 5000, {{0, 12}, {2048, 2060}}, false, true},
        {"hole first, data at the end", 5000, {{4096, 5000}}, false, false},
        {"holes only", 5000, {}, false, true},
        {"by reading and writing", 5000, {{100, 130}, {3000, 3010}}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFileSystem fs;
        if (c.by_reading)
            fs.range_first_error = EXDEV;
        if (c.extents.empty()) {
            fs.add_sparse_file("/src/disk.img", c.size, {{0, 0}});
        } else {
            fs.add_sparse_file("/src/disk.img", c.size, c.extents);
        }
        const std::string source = fs.file("/src/disk.img")->data;

        auto copied = copy_file("/src/disk.img", "./disk.img", fs);

        ASSERT_TRUE(copied.has_value()) << error_display(copied.error());
        EXPECT_EQ(*copied, c.size);
        const auto* made = fs.file("./disk.img");
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->data.size(), c.size);
        EXPECT_TRUE(made->data == source);
        EXPECT_EQ(made->written, c.extents);
        EXPECT_EQ(fs.logged("truncate"), c.truncated);
        EXPECT_EQ(fs.logged("read"), c.by_reading);
    }

    // A reflink keeps the holes by itself; a file system that cannot say
    // where the data is gets the whole file.
    FakeFileSystem cloned;
    cloned.clone_error = 0;
    cloned.add_sparse_file("/src/disk.img", 5000, {{0, 12}});
    ASSERT_TRUE(copy_file("/src/disk.img", "./disk.img", cloned).has_value());
    EXPECT_FALSE(cloned.logged("seek_data"));

    FakeFileSystem unknown;
    unknown.seek_data_error = EINVAL;
    unknown.range_chunk = 1000;
    unknown.add_sparse_file("/src/disk.img", 5000, {{0, 12}});
    ASSERT_TRUE(copy_file("/src/disk.img", "./disk.img", unknown).has_value());
    EXPECT_EQ(unknown.file("./disk.img")->written, (std::vector<Extent>{{0, 5000}}));
    EXPECT_TRUE(unknown.file("./disk.img")->data == unknown.file("/src/disk.img")->data);
}

// After each piece the data takes, the calls hear how far the copy is: the
// offset reached, also past a hole, of the file's size.
TEST(PosixCopyFile, TellsHowFarTheCopyIsAfterEachPiece)
{
    using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    FakeFileSystem by_range;  // 4 bytes a piece
    by_range.add_file("/src/a.txt", CONTENT);
    ASSERT_TRUE(copy_file("/src/a.txt", "./a.txt", by_range).has_value());
    EXPECT_EQ(by_range.progress, (Progress{{4, 45}, {8, 45}, {12, 45}, {16, 45}, {20, 45}, {24, 45}, {28, 45},
                                           {32, 45}, {36, 45}, {40, 45}, {44, 45}, {45, 45}}));

    FakeFileSystem by_reading;  // 5 bytes a read
    by_reading.range_first_error = EXDEV;
    by_reading.add_file("/src/a.txt", CONTENT);
    ASSERT_TRUE(copy_file("/src/a.txt", "./a.txt", by_reading).has_value());
    EXPECT_EQ(by_reading.progress,
              (Progress{{5, 45}, {10, 45}, {15, 45}, {20, 45}, {25, 45}, {30, 45}, {35, 45}, {40, 45}, {45, 45}}));

    FakeFileSystem sparse;
    sparse.add_sparse_file("/src/disk.img", 5000, {{0, 12}, {2048, 2056}});
    ASSERT_TRUE(copy_file("/src/disk.img", "./disk.img", sparse).has_value());
    EXPECT_EQ(sparse.progress, (Progress{{4, 5000}, {8, 5000}, {12, 5000}, {2052, 5000}, {2056, 5000}}));

    FakeFileSystem cloned;  // one call, nothing to tell
    cloned.clone_error = 0;
    cloned.add_file("/src/a.txt", CONTENT);
    ASSERT_TRUE(copy_file("/src/a.txt", "./a.txt", cloned).has_value());
    EXPECT_TRUE(cloned.progress.empty());
}

TEST(PosixCopyFile, PathWithNulIsRefusedBeforeAnyCall)
{
    for (auto [source, destination] : {std::pair{"/src/a\0b"s, "./a"s}, std::pair{"/src/a"s, "./a\0b"s}}) {
        FakeFileSystem fs;
        fs.add_file("/src/a", CONTENT);
        auto copied = copy_file(source, destination, fs);
        ASSERT_FALSE(copied.has_value());
        EXPECT_EQ(copied.error(), IoError::classified(ErrorKind::InvalidInput, "Path contains a NUL byte"));
        EXPECT_EQ(error_display(copied.error()), "Path contains a NUL byte");
        EXPECT_TRUE(fs.log.empty());
    }
}

TEST(PosixCopyFile, LongPathIsHandedOverWhole)
{
    FakeFileSystem fs;
    std::string long_name = "./" + std::string(5000, 'n');
    fs.add_file("/src/a", CONTENT);
    ASSERT_TRUE(copy_file("/src/a", long_name, fs).has_value());
    ASSERT_NE(fs.file(long_name), nullptr);
    EXPECT_EQ(fs.file(long_name)->data, CONTENT);
}

// A name is taken by any entry, a link that leads nowhere too; a source is
// missing only when the system says nothing is there. What the system will
// not tell is neither: the copy is tried and gives the reason.
TEST(PosixPathExists, TakenNamesAndMissingSources)
{
    FakeFileSystem fs;
    fs.add_file("/d/file", "x");
    fs.add_file("/d/dir", "", 0755, FileType::directory);
    fs.links["/d/to-file"] = "/d/file";
    fs.links["/d/dangling"] = "/d/missing";
    fs.stat_errors = {{"/d/file/x", ENOTDIR}, {"/locked/a", EACCES}, {"/d/loop", ELOOP}, {"/d/long", ENAMETOOLONG}};

    struct Case {
        std::string path;
        bool exists, missing;
    };
    const Case cases[] = {
        {"/d/file", true, false},       {"/d/dir", true, false},       {"/d/to-file", true, false},
        {"/d/dangling", true, true},    {"/d/missing", false, true},   {"/d/file/x", false, true},
        {"/locked/a", false, false},    {"/d/loop", false, false},     {"/d/long", false, false},
        {"/d/file\0x"s, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_exists(c.path, fs), c.exists);
        EXPECT_EQ(path_missing(c.path, fs), c.missing);
    }
}

TEST(PosixCurrentDirectory, GrowsTheBufferUntilTheDirectoryFits)
{
    struct Case {
        std::size_t length;
        std::vector<std::size_t> sizes;
    };
    const Case cases[] = {
        {12, {1024}},
        {1023, {1024}},
        {1024, {1024, 2048}},
        {5000, {1024, 2048, 4096, 8192}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        FakeFileSystem fs;
        fs.cwd = "/" + std::string(c.length - 1, 'd');
        auto directory = current_directory(fs);
        ASSERT_TRUE(directory.has_value());
        EXPECT_EQ(*directory, fs.cwd);
        EXPECT_EQ(directory->size(), c.length);
        EXPECT_EQ(fs.cwd_sizes, c.sizes);
    }
}

TEST(PosixCurrentDirectory, OtherErrorsAreTheSystems)
{
    FakeFileSystem fs;
    fs.cwd_error = ENOENT;  // the directory was removed
    auto directory = current_directory(fs);
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error(), IoError::os(ENOENT));
    EXPECT_EQ(fs.cwd_sizes, std::vector<std::size_t>{1024});
}

}  // namespace
}  // namespace tovel
