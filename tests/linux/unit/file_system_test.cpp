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

// Names map to inodes; links are names of their own that stat follows.
// Every call is logged by its name, so a test can see which way the data
// went.
class FakeFileSystem final : public FileSystemCalls {
public:
    struct Inode {
        FileStatus status;
        std::string data;
    };

    // How the calls answer; 0 means success.
    int clone_error = EOPNOTSUPP;
    std::size_t range_chunk = 4;  // bytes one copy_range call moves
    std::optional<int> range_first_error;  // the first copy_range call fails so
    bool range_gives_nothing = false;  // copy_range reports the end at once
    std::size_t read_chunk = 5;
    std::size_t write_chunk = 3;
    std::optional<std::pair<std::size_t, int>> write_fails_at;  // after so many bytes, with
    std::optional<std::pair<std::size_t, int>> range_fails_at;
    int fchmod_error = 0;
    int futimens_error = 0;
    int close_error = 0;
    std::function<void()> before_failure;  // runs just before an injected failure

    std::map<std::string, std::uint64_t> names;
    std::map<std::string, std::string> links;  // name -> target
    std::map<std::uint64_t, Inode> inodes;
    std::vector<std::string> log;
    std::vector<std::size_t> cwd_sizes;
    std::string cwd = "/home/u/work";
    int cwd_error = 0;

    std::uint64_t add_file(const std::string& name, std::string data, std::uint32_t mode = 0644,
                           FileType type = FileType::regular)
    {
        std::uint64_t inode = next_inode_++;
        FileStatus status;
        status.type = type;
        status.mode = mode;
        status.device = 7;
        status.inode = inode;
        status.size = data.size();
        status.access = {1'600'000'000, 123'456'789};
        status.modification = {1'500'000'000, 987'654'321};
        inodes[inode] = {status, std::move(data)};
        names[name] = inode;
        return inode;
    }

    const Inode* file(const std::string& name) const
    {
        auto found = names.find(name);
        return found == names.end() ? nullptr : &inodes.at(found->second);
    }
    std::size_t open_descriptors() const { return open_.size(); }
    bool logged(const std::string& call) const { return std::ranges::find(log, call) != log.end(); }

    std::expected<FileStatus, int> stat(const char* path) override
    {
        log.push_back("stat");
        std::string name = path;
        if (auto link = links.find(name); link != links.end())
            name = link->second;
        return status_of_name(name);
    }
    std::expected<FileStatus, int> stat_name(const char* path) override
    {
        log.push_back("stat_name");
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
        Inode& inode = inodes.at(open_.at(fd).inode);
        inode.status.size = inode.data.size();
        return inode.status;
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
    std::expected<int, int> create_destination(const char* path, std::uint32_t mode) override
    {
        log.push_back("create_destination");
        if (names.contains(path) || links.contains(path))
            return std::unexpected(EEXIST);
        created_mode = mode;
        return open(add_file(path, "", mode));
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
        if (range_fails_at && offset_of(destination) >= range_fails_at->first)
            return fail(range_fails_at->second);
        std::size_t n = std::min(size, range_chunk);
        return move_bytes(source, destination, n);
    }
    std::expected<std::size_t, int> read(int fd, std::span<std::byte> buffer) override
    {
        log.push_back("read");
        Descriptor& d = open_.at(fd);
        const std::string& data = inodes.at(d.inode).data;
        std::size_t n = std::min({buffer.size(), read_chunk, data.size() - d.offset});
        std::memcpy(buffer.data(), data.data() + d.offset, n);
        d.offset += n;
        return n;
    }
    std::expected<std::size_t, int> write(int fd, std::span<const std::byte> bytes) override
    {
        log.push_back("write");
        if (write_fails_at && offset_of(fd) >= write_fails_at->first)
            return fail(write_fails_at->second);
        std::size_t n = std::min(bytes.size(), write_chunk);
        Descriptor& d = open_.at(fd);
        data_of(fd).append(reinterpret_cast<const char*>(bytes.data()), n);
        d.offset += n;
        return n;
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

    std::uint32_t created_mode = 0;

private:
    struct Descriptor {
        std::uint64_t inode;
        std::size_t offset = 0;
    };

    std::expected<FileStatus, int> status_of_name(const std::string& name)
    {
        auto found = names.find(name);
        if (found == names.end())
            return std::unexpected(ENOENT);
        return inodes.at(found->second).status;
    }
    int open(std::uint64_t inode)
    {
        int fd = next_fd_++;
        open_[fd] = {inode};
        return fd;
    }
    std::string& data_of(int fd) { return inodes.at(open_.at(fd).inode).data; }
    std::size_t offset_of(int fd) { return open_.at(fd).offset; }
    std::unexpected<int> fail(int error)
    {
        if (before_failure)
            before_failure();
        return std::unexpected(error);
    }
    std::size_t move_bytes(int source, int destination, std::size_t n)
    {
        Descriptor& from = open_.at(source);
        const std::string& data = inodes.at(from.inode).data;
        n = std::min(n, data.size() - from.offset);
        data_of(destination).append(data, from.offset, n);
        from.offset += n;
        open_.at(destination).offset += n;
        return n;
    }

    std::map<int, Descriptor> open_;
    int next_fd_ = 3;
    std::uint64_t next_inode_ = 100;
};

const std::string CONTENT = "The quick brown fox jumps over the lazy dog.\n";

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFileSystem fs;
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
        EXPECT_EQ(fs.open_descriptors(), 0u);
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
// set-user-ID, set-group-ID or sticky.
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
}

// A failure once the destination exists removes it, and reports the
// failure's own error.
TEST(PosixCopyFile, FailureAfterCreationRemovesTheCopy)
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFileSystem fs;
        fs.add_file("/src/a.txt", CONTENT);
        c.arrange(fs);

        auto copied = copy_file("/src/a.txt", "./a.txt", fs);

        ASSERT_FALSE(copied.has_value());
        EXPECT_EQ(copied.error(), c.error);
        EXPECT_EQ(fs.file("./a.txt"), nullptr);
        EXPECT_TRUE(fs.logged("unlink ./a.txt"));
        EXPECT_EQ(fs.logged("read"), c.expect_read);
        EXPECT_EQ(fs.open_descriptors(), 0u);
        ASSERT_NE(fs.file("/src/a.txt"), nullptr);
        EXPECT_EQ(fs.file("/src/a.txt")->data, "The quick brown fox jumps over the lazy dog.\n");
    }
}

// Between the failure and the cleanup another process put its own file or
// a link under the name, or removed the name: whatever is there now is
// left as it is.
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

// The descriptor is held until the name is checked and removed: closed
// first, the inode could be freed and its number given to a new file.
TEST(PosixCopyFile, CleanupRunsWhileTheCopyIsStillOpen)
{
    FakeFileSystem fs;
    fs.add_file("/src/a.txt", CONTENT);
    fs.fchmod_error = EPERM;
    ASSERT_FALSE(copy_file("/src/a.txt", "./a.txt", fs).has_value());
    auto unlinked = std::ranges::find(fs.log, "unlink ./a.txt");
    ASSERT_NE(unlinked, fs.log.end());
    EXPECT_EQ(std::count(unlinked, fs.log.end(), "close"), 2);  // the copy's, then the source's
}

TEST(PosixCopyFile, OnlyARegularFileIsCopied)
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
        EXPECT_FALSE(fs.logged("create_destination"));
        EXPECT_EQ(fs.file("./thing"), nullptr);
        EXPECT_EQ(fs.open_descriptors(), 0u);
    }
}

TEST(PosixCopyFile, ExistingDestinationIsNeitherOpenedNorRemoved)
{
    FakeFileSystem fs;
    fs.add_file("/src/a.txt", CONTENT);
    fs.add_file("./a.txt", "mine");
    fs.links["./b.txt"] = "./missing";

    for (const char* destination : {"./a.txt", "./b.txt"}) {
        SCOPED_TRACE(destination);
        auto copied = copy_file("/src/a.txt", destination, fs);
        ASSERT_FALSE(copied.has_value());
        EXPECT_EQ(copied.error(), IoError::os(EEXIST));
    }
    EXPECT_EQ(fs.file("./a.txt")->data, "mine");
    EXPECT_EQ(fs.links.at("./b.txt"), "./missing");
    EXPECT_FALSE(fs.logged("unlink ./a.txt"));
    EXPECT_FALSE(fs.logged("unlink ./b.txt"));
    EXPECT_EQ(fs.open_descriptors(), 0u);
}

TEST(PosixCopyFile, MissingSourceIsTheSystemsError)
{
    FakeFileSystem fs;
    auto copied = copy_file("/src/gone", "./gone", fs);
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), IoError::os(ENOENT));
    EXPECT_FALSE(fs.logged("create_destination"));
}

// A failed close of the copy is reported; without the descriptor the name
// can no longer be told to be this copy's, so it stays.
TEST(PosixCopyFile, FailedCloseOfTheCopyIsReported)
{
    FakeFileSystem fs;
    fs.add_file("/src/a.txt", CONTENT);
    fs.close_error = EIO;
    auto copied = copy_file("/src/a.txt", "./a.txt", fs);
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), IoError::os(EIO));
    EXPECT_EQ(fs.open_descriptors(), 0u);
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

TEST(PosixPathExists, FollowsLinksAndNeverFails)
{
    FakeFileSystem fs;
    fs.add_file("/d/file", "x");
    fs.add_file("/d/dir", "", 0755, FileType::directory);
    fs.links["/d/to-file"] = "/d/file";
    fs.links["/d/dangling"] = "/d/missing";

    EXPECT_TRUE(path_exists("/d/file", fs));
    EXPECT_TRUE(path_exists("/d/dir", fs));
    EXPECT_TRUE(path_exists("/d/to-file", fs));
    EXPECT_FALSE(path_exists("/d/dangling", fs));
    EXPECT_FALSE(path_exists("/d/missing", fs));
    fs.log.clear();
    EXPECT_FALSE(path_exists("/d/file\0x"s, fs));
    EXPECT_TRUE(fs.log.empty());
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
