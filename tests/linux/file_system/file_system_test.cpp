// The Linux file layer over real files, in a fresh temporary folder.
//
// Some cases need root: a tmpfs mounted for another file system and for a
// full disk, and files that an unprivileged user (65534, run through
// setpriv) may or may not reach. Without root they fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "linux/copy_run.h"
#include "linux/file_system.h"
#include "linux/unique_fd.h"

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Used as both user and group ID in chown, and it has to match the 65534 that copy_as_nobody
// passes to setpriv as text.
constexpr uid_t NOBODY = 65534;
// The s suffix keeps the bytes after the embedded NUL; a plain C string would end there. The
// length is 46: 11 up to the first newline, 1 NUL, 2 high bytes, 8 for " binary ", 3 for \x01\r\n
// and 21 for the last line.
const std::string CONTENT = "first line\n\0\xff\xfe binary \x01\r\nlast line without end"s;
// The two times differ from each other, so a swap shows, and their nanoseconds use all nine
// digits, so rounding to microseconds (123'456'000) shows too. Reading a source may move its
// access time, so a copy has to carry the time from before the read.
const struct timespec ACCESS_TIME = {1'600'000'000, 123'456'789};
const struct timespec MODIFICATION_TIME = {1'500'000'000, 987'654'321};

// Makes bytes whose place in the file can be told: within a page they step by 7, and each
// 4096-byte page is shifted by one more. Byte 0 is 0 and byte 4096 is 1, so neighbouring pages
// that were swapped or repeated differ. The sequence starts over after 256 pages, that is 1 MiB.
std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    return bytes;
}

// Creates a new file with exactly the given mode and the two fixed times. The ASSERT macros return
// from this helper only, so a failure is recorded but the calling test goes on.
void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644)
{
    // O_EXCL makes a name that is already there a failure, so a test cannot reuse a file by
    // mistake.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd) << path << ": " << std::strerror(errno);
    ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // fchmod ignores the umask, which open would apply, and can set the special bits. It follows
    // the write because writing may clear set-user-ID and set-group-ID.
    ASSERT_EQ(::fchmod(fd.get(), mode), 0);
    const struct timespec times[2] = {ACCESS_TIME, MODIFICATION_TIME};
    // Has to come after the write, which would set the modification time to now.
    ASSERT_EQ(::futimens(fd.get(), times), 0);
}

// Reads until end of file and not up to st_size, so it also works for pseudo files that report
// size 0. A failed open comes back as text in angle brackets, which then shows up in the caller's
// comparison.
std::string read_file(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return "<cannot open: "s + std::strerror(errno) + ">";
    std::string bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

// Looks at the name itself and does not follow a symbolic link, so tests can tell a link from its
// target. A failure is recorded and leaves the struct zeroed: a function that returns a value
// cannot use ASSERT.
struct stat lstat_of(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return st;
}

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Checks a copy's mode and times (before reading it, which may move the
// access time), then its bytes.
void expect_copy(const std::string& path, mode_t mode, const std::string& bytes)
{
    struct stat st = lstat_of(path);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask 07777 takes in set-user-ID, set-group-ID and sticky besides the permission bits, so
    // a special bit that slipped through fails here.
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << (st.st_mode & 07777);
    EXPECT_TRUE(same_time(st.st_atim, ACCESS_TIME)) << st.st_atim.tv_sec << "." << st.st_atim.tv_nsec;
    EXPECT_TRUE(same_time(st.st_mtim, MODIFICATION_TIME)) << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    std::string got = read_file(path);
    EXPECT_EQ(got.size(), bytes.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, which can be
    // megabytes, on a mismatch.
    EXPECT_TRUE(got == bytes) << path << ": the bytes differ";
}

// Lists the names in a folder, without "." and "..". The order is unspecified, so compare the
// result directly only with lists of at most one name, or count in it.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// Gives each test its own folder under TMPDIR or /tmp and a umask of 077. Tests build paths with
// at(); file systems mounted through mount_tmpfs are remembered in mounts_, so that TearDown can
// unmount them before it deletes the folder.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The umask belongs to the whole process, so the old value is kept for TearDown to put
        // back. With 077, a copy that relied on the mode given to open would get 0600 where 0666
        // is expected.
        old_umask_ = ::umask(077);
        const char* tmp = std::getenv("TMPDIR");
        std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
        std::string templ = base + "/tovel-fs-XXXXXX";
        // mkdtemp writes the chosen name over the six X characters in place, hence the writable
        // data(). root_ is set only once this succeeds; until then it stays empty, and TearDown,
        // which runs even after a failed SetUp, deletes nothing.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr) << std::strerror(errno);
        root_ = templ;
        // Reachable by the unprivileged user of the permission tests.
        ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    }

    void TearDown() override
    {
        // Newest mount first, in case one lies inside another, and all before remove_all, since a
        // mount point that is still in use cannot be removed.
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            EXPECT_EQ(::umount2(it->c_str(), 0), 0) << *it << ": " << std::strerror(errno);
        // Passing an error_code picks the overload of remove_all that reports errors through it
        // instead of throwing file-system errors out of TearDown.
        std::error_code ignored;
        if (!root_.empty())
            fs::remove_all(root_, ignored);
        ::umask(old_umask_);
    }

    std::string at(const std::string& name) const { return root_ + "/" + name; }

    std::string make_dir(const std::string& name, mode_t mode = 0755)
    {
        std::string path = at(name);
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        // A separate chmod because the umask of 077 would turn 0755 into 0700 if it were passed to
        // mkdir.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    // A fresh tmpfs of the given size (e.g. "1m") on a new folder.
    std::string mount_tmpfs(const std::string& name, const std::string& size)
    {
        // The path is returned on failure too, when it is just a plain folder on the same disk.
        // Callers therefore check HasFailure() before they rely on a second file system.
        std::string path = make_dir(name);
        if (::geteuid() != 0) {
            ADD_FAILURE() << "this test mounts a tmpfs and must run as root";
            return path;
        }
        std::string options = "size=" + size + ",mode=0755";
        if (::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            ADD_FAILURE() << "mount tmpfs on " << path << ": " << std::strerror(errno);
            return path;
        }
        // Recorded only after the mount worked, so that TearDown does not try to unmount a plain
        // folder.
        mounts_.push_back(path);
        return path;
    }

    std::string root_;
    std::vector<std::string> mounts_;
    mode_t old_umask_ = 022;
};

TEST_F(FileSystemTest, CopiesBytesExactModeAndNanosecondTimes)
{
    // Under umask 077; never set-user-ID, set-group-ID or sticky.
    const std::pair<mode_t, mode_t> cases[] = {
        {0640, 0640}, {0755, 0755}, {0666, 0666}, {04755, 0755}, {02750, 0750}, {01777, 0777}, {0444, 0444},
    };
    int n = 0;
    for (auto [source_mode, copy_mode] : cases) {
        SCOPED_TRACE(source_mode);
        std::string source = at("source" + std::to_string(n));
        // The increment comes with the second name, so source and copy of one case share a number
        // and no case meets files of an earlier one.
        std::string copy = at("copy" + std::to_string(n++));
        write_file(source, CONTENT, source_mode);
        // Makes sure the source really has its special bits; otherwise the 04755, 02750 and 01777
        // cases would pass without testing that they are dropped.
        ASSERT_EQ(lstat_of(source).st_mode & 07777, source_mode);

        auto copied = copy_file(source, copy);

        ASSERT_TRUE(copied.has_value()) << error_display(copied.error());
        EXPECT_EQ(*copied, 46u);
        expect_copy(copy, copy_mode, "first line\n\0\xff\xfe binary \x01\r\nlast line without end"s);
    }
}

TEST_F(FileSystemTest, EmptyAndLargeFiles)
{
    write_file(at("empty"), "", 0600);
    auto empty = copy_file(at("empty"), at("empty copy"));
    ASSERT_TRUE(empty.has_value()) << error_display(empty.error());
    EXPECT_EQ(*empty, 0u);
    expect_copy(at("empty copy"), 0600, "");

    // 5 << 20 is 5 MiB, 5242880 bytes.
    write_file(at("large"), pattern(5 << 20), 0644);
    auto large = copy_file(at("large"), at("large copy"));
    ASSERT_TRUE(large.has_value()) << error_display(large.error());
    EXPECT_EQ(*large, 5242880u);
    expect_copy(at("large copy"), 0644, pattern(5 << 20));
}

// A kernel pseudo file says it holds nothing (size 0), and copy_file_range
// gives nothing or refuses it, but reading gives its text: the copy must
// hold the text.
TEST_F(FileSystemTest, CopiesAPseudoFileWhoseSizeIsZero)
{
    struct stat st {};
    ASSERT_EQ(::stat("/proc/version", &st), 0);
    // The case only means something while the kernel reports size 0 here, so that is checked
    // first.
    ASSERT_EQ(st.st_size, 0);
    std::string text = read_file("/proc/version");
    ASSERT_TRUE(text.starts_with("Linux version ")) << text;

    auto copied = copy_file("/proc/version", at("version"));

    ASSERT_TRUE(copied.has_value()) << error_display(copied.error());
    // The count has to be the bytes really read, not the 0 that stat gave.
    EXPECT_EQ(*copied, text.size());
    EXPECT_EQ(read_file(at("version")), text);
}

// copy_file_range says EXDEV between these two; the copy reads and writes.
TEST_F(FileSystemTest, CopiesAcrossFileSystems)
{
    std::string other = mount_tmpfs("tmpfs", "16m");
    // mount_tmpfs returns a path even when it fails, and without the mount both copies would stay
    // on one file system.
    ASSERT_FALSE(HasFailure());
    // The two directions use different modes and sizes, so each copy has to take them from its own
    // source.
    write_file(at("disk file"), pattern(5 << 20), 0750);
    write_file(other + "/tmpfs file", CONTENT, 0604);

    auto to_tmpfs = copy_file(at("disk file"), other + "/copy");
    ASSERT_TRUE(to_tmpfs.has_value()) << error_display(to_tmpfs.error());
    EXPECT_EQ(*to_tmpfs, 5242880u);
    expect_copy(other + "/copy", 0750, pattern(5 << 20));

    auto to_disk = copy_file(other + "/tmpfs file", at("copy from tmpfs"));
    ASSERT_TRUE(to_disk.has_value()) << error_display(to_disk.error());
    EXPECT_EQ(*to_disk, 46u);
    expect_copy(at("copy from tmpfs"), 0604, "first line\n\0\xff\xfe binary \x01\r\nlast line without end"s);
}

TEST_F(FileSystemTest, FullDiskLeavesNoPartialFile)
{
    std::string small = mount_tmpfs("small", "1m");
    ASSERT_FALSE(HasFailure());
    write_file(at("big"), pattern(3 << 20));

    // 3 MiB into a 1 MiB tmpfs: the copy can start but cannot finish.
    auto copied = copy_file(at("big"), small + "/big");

    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), IoError::os(ENOSPC));
    EXPECT_EQ(error_display(copied.error()), "No space left on device (os error 28)");
    EXPECT_EQ(entries(small), std::vector<std::string>{});
    // The space is given back: a file that fits is copied next.
    write_file(at("small file"), CONTENT);
    // Would fail with ENOSPC as well if the failed copy still held its blocks, for instance
    // through a descriptor left open on a file without a name.
    auto next = copy_file(at("small file"), small + "/small file");
    ASSERT_TRUE(next.has_value()) << error_display(next.error());
    EXPECT_EQ(entries(small), std::vector<std::string>{"small file"});
}

// Nothing but a regular file is copied, nothing is created, and a FIFO
// without a writer does not hold the copy up: none of them is opened.
TEST_F(FileSystemTest, RefusesWhatIsNotARegularFile)
{
    make_dir("dir");
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string socket_path = at("socket");
    // sun_path is a short fixed array, so a long TMPDIR stops the test here. Strictly less leaves
    // room for the NUL that the memcpy below copies along.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // bind is what creates the socket's entry in the folder; the socket has to exist there before
    // it can serve as a source.
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::string out = make_dir("out", 0755);

    // Only the directory is reported as a system error, EISDIR. The other three have no errno
    // behind them and give a message without a number.
    const std::pair<std::string, const char*> cases[] = {
        {at("dir"), "Is a directory (os error 21)"},
        {at("fifo"), "Not a regular file"},
        {"/dev/null", "Not a regular file"},
        {socket_path, "Not a regular file"},
    };
    for (const auto& [source, message] : cases) {
        SCOPED_TRACE(source);
        ::alarm(10);  // a FIFO open that blocked would end the test here
        auto copied = copy_file(source, out + "/copy");
        ::alarm(0);
        ASSERT_FALSE(copied.has_value());
        EXPECT_EQ(error_display(copied.error()), message);
        EXPECT_EQ(entries(out), std::vector<std::string>{});
    }
}

// Both ways of naming an unnamed file, as the system does them: the copy
// takes whichever this kernel and user allow, and neither replaces a name.
TEST_F(FileSystemTest, AnUnnamedFileIsNamedEitherWay)
{
    FileSystemCalls& calls = posix_file_system();
    write_file(at("taken"), "keep me", 0600);
    using Link = std::expected<void, int> (FileSystemCalls::*)(int, const char*);
    // Member pointers let one loop body run both calls with the same checks.
    const std::pair<const char*, Link> ways[] = {
        {"descriptor", &FileSystemCalls::link_descriptor}, {"proc", &FileSystemCalls::link_through_proc}};
    for (auto [name, link] : ways) {
        SCOPED_TRACE(name);
        auto made = calls.create_unnamed(root_.c_str(), 0600);
        ASSERT_TRUE(made.has_value()) << std::strerror(made.error());
        // Takes over the raw descriptor, so it is closed at the end of the round even when an
        // ASSERT returns early.
        UniqueFd fd(*made);
        ASSERT_EQ(::write(fd.get(), name, std::strlen(name)), static_cast<ssize_t>(std::strlen(name)));
        // The name must not show before the link call. It is counted, not compared with the whole
        // list, because "taken" and the file of the first round are in the folder as well.
        EXPECT_EQ(std::ranges::count(entries(root_), std::string(name)), 0);

        // The refusal is tried first and the same descriptor is then linked under a free name,
        // which shows that a failed attempt does not use the unnamed file up.
        auto refused = (calls.*link)(fd.get(), at("taken").c_str());
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), EEXIST);
        auto linked = (calls.*link)(fd.get(), at(name).c_str());
        ASSERT_TRUE(linked.has_value()) << std::strerror(linked.error());
        EXPECT_EQ(read_file(at(name)), name);
        EXPECT_EQ(lstat_of(at(name)).st_mode & 07777, 0600u);
    }
    EXPECT_EQ(read_file(at("taken")), "keep me");
}

// A name that is taken, even by a link to nothing, is never written
// through or replaced.
TEST_F(FileSystemTest, NeverOverwritesOrFollowsTheDestination)
{
    write_file(at("source"), CONTENT);
    write_file(at("existing"), "keep me", 0600);
    write_file(at("link target"), "keep me too", 0600);
    // "nowhere" is never created, so a copy that followed this link would make it, and the check
    // further down would find it.
    ASSERT_EQ(::symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
    ASSERT_EQ(::symlink(at("link target").c_str(), at("link").c_str()), 0);

    for (const char* name : {"existing", "dangling", "link"}) {
        SCOPED_TRACE(name);
        auto copied = copy_file(at("source"), at(name));
        ASSERT_FALSE(copied.has_value());
        EXPECT_EQ(copied.error(), IoError::os(EEXIST));
        EXPECT_EQ(error_display(copied.error()), "File exists (os error 17)");
    }
    EXPECT_EQ(read_file(at("existing")), "keep me");
    EXPECT_EQ(lstat_of(at("existing")).st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(at("link target")), "keep me too");
    EXPECT_TRUE(S_ISLNK(lstat_of(at("dangling")).st_mode));
    EXPECT_EQ(fs::read_symlink(at("dangling")).string(), at("nowhere"));
    // symlink_status does not follow links, so this is false only if "nowhere" has no entry of any
    // kind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("nowhere"))));
    EXPECT_TRUE(S_ISLNK(lstat_of(at("link")).st_mode));
}

// A name is taken by any entry, a link that leads nowhere too; a source is
// missing only when the system says that nothing is there.
TEST_F(FileSystemTest, TakenNamesAndMissingSources)
{
    write_file(at("file"), CONTENT);
    make_dir("dir");
    ASSERT_EQ(::symlink(at("file").c_str(), at("link to file").c_str()), 0);
    ASSERT_EQ(::symlink(at("dir").c_str(), at("link to dir").c_str()), 0);
    ASSERT_EQ(::symlink(at("missing").c_str(), at("dangling").c_str()), 0);
    // A link to itself: looking through it gives ELOOP, which is not the same as nothing being
    // there.
    ASSERT_EQ(::symlink(at("loop").c_str(), at("loop").c_str()), 0);

    struct Case {
        std::string path;
        bool exists, missing;
    };
    // The two answers are not opposites. The dangling link is both: its name is taken, yet nothing
    // is behind it. The 300-character name, past the usual limit of 255, and the path with a NUL
    // byte are neither, since their errors do not say that nothing is there. A path below a
    // regular file (ENOTDIR) counts as missing, as does the empty path.
    const Case cases[] = {
        {at("file"), true, false},          {at("dir"), true, false},
        {at("link to file"), true, false},  {at("link to dir"), true, false},
        {at("dangling"), true, true},       {at("missing"), false, true},
        {at("file") + "/x", false, true},   {"", false, true},
        {at("loop"), true, false},          {at(std::string(300, 'n')), false, false},
        {at("file") + "\0"s, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_exists(c.path), c.exists);
        EXPECT_EQ(path_missing(c.path), c.missing);
    }
}

// What a file takes up, as opposed to what it contains. blocks is st_blocks, which counts units of
// 512 bytes whatever the block size of the file system.
struct Extents {
    std::uint64_t size = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> data;  // [start, end)
    std::uint64_t blocks = 0;
};

// Where a file holds data, as SEEK_DATA and SEEK_HOLE tell it.
Extents extents_of(const std::string& path)
{
    Extents found;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd) << path;
    struct stat st {};
    EXPECT_EQ(::fstat(fd.get(), &st), 0);
    found.size = static_cast<std::uint64_t>(st.st_size);
    found.blocks = static_cast<std::uint64_t>(st.st_blocks);
    off_t offset = 0;
    // Goes from one stretch of data to the next. SEEK_DATA fails with ENXIO once only a hole or
    // the end is left, which ends the loop. SEEK_HOLE treats the end of the file as a hole, so it
    // succeeds after data and offset moves forward each round.
    for (;;) {
        off_t data = ::lseek(fd.get(), offset, SEEK_DATA);
        if (data < 0)
            break;
        off_t hole = ::lseek(fd.get(), data, SEEK_HOLE);
        found.data.emplace_back(data, hole);
        offset = hole;
    }
    return found;
}

// Reads one piece by its offset, so that a 4 GiB image can be checked without reading its holes. A
// short read counts as a failure.
std::string read_at(const std::string& path, std::uint64_t offset, std::size_t size)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string bytes(size, '\0');
    EXPECT_EQ(::pread(fd.get(), bytes.data(), size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
    return bytes;
}

// A 4 GiB disk image with 3 MiB of data, ending in a hole: the copy has the
// same holes, its last one too, as many blocks and the same bytes, by the
// in-kernel copy (the same disk) and by reading and writing (onto a tmpfs),
// and fast: filling the holes would write 4 GiB.
TEST_F(FileSystemTest, HolesStayHoles)
{
    // The shift is done in 64 bits because 4 << 30 does not fit an int. The size, 4294967296, is
    // also one more than 32 bits can hold.
    const std::uint64_t size = std::uint64_t{4} << 30;
    const std::uint64_t mib = 1 << 20;
    // One piece at the very start, one at 2 GiB whose extra byte makes it end inside a block, and
    // one that ends 1 MiB before the end of the file.
    const std::pair<std::uint64_t, std::string> pieces[] = {
        {0, pattern(mib)}, {size / 2, pattern(mib + 1)}, {size - 2 * mib, pattern(mib)}};
    std::string image = at("disk.img");
    {
        UniqueFd fd(::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        ASSERT_TRUE(fd);
        for (const auto& [offset, bytes] : pieces)
            ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                      static_cast<ssize_t>(bytes.size()));
        // The last piece stops at size - 1 MiB; extending the file from there makes the final
        // hole, which no write marks.
        ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
    }
    Extents source = extents_of(image);
    ASSERT_EQ(source.size, size);
    // The data is 3 MiB and one byte, so even with rounding to blocks it stays below 4 MiB. On a
    // file system without sparse files this stops the test before it blames the copy.
    ASSERT_LT(source.blocks * 512, 4 * mib) << "the image has no holes";

    // 16 MiB has room for the data but not for 4 GiB, so a copy that filled the holes would run
    // out of space here.
    std::string other = mount_tmpfs("tmpfs", "16m");
    ASSERT_FALSE(HasFailure());
    for (const std::string& copy : {at("copy.img"), other + "/copy.img"}) {
        SCOPED_TRACE(copy);
        auto started = std::chrono::steady_clock::now();
        auto copied = copy_file(image, copy);
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(copied.has_value()) << error_display(copied.error());
        // The result counts the file's length, holes included, and not just the 3 MiB of data.
        EXPECT_EQ(*copied, size);
        EXPECT_LT(took, std::chrono::seconds(1));

        Extents made = extents_of(copy);
        EXPECT_EQ(made.size, size);
        EXPECT_EQ(made.data, source.data);
        EXPECT_LE(made.blocks, source.blocks);
        for (const auto& [offset, bytes] : pieces)
            EXPECT_TRUE(read_at(copy, offset, bytes.size()) == bytes) << offset;
        EXPECT_EQ(::unlink(copy.c_str()), 0);
    }
}

// The working directory, also past the kernel's one-page limit for getcwd.
TEST_F(FileSystemTest, CurrentDirectoryOfAnyLength)
{
    // The working directory belongs to the whole process, so it is kept here and restored below
    // before the long result is checked.
    std::string previous = fs::current_path().string();
    std::string expected = root_;
    std::string component(200, 'd');
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    for (int i = 0; i < 30; ++i) {
        // Made and entered one relative name at a time, because the full path grows past the 4096
        // bytes that a single system call accepts.
        ASSERT_EQ(::mkdir(component.c_str(), 0755), 0) << i;
        ASSERT_EQ(::chdir(component.c_str()), 0) << i;
        expected += "/" + component;
        if (i == 0) {
            // Checked once at the first level, where the path is still short, so both the ordinary
            // and the overlong case are covered.
            auto short_one = current_directory();
            ASSERT_TRUE(short_one.has_value()) << error_display(short_one.error());
            EXPECT_EQ(*short_one, expected);
        }
    }
    // 30 levels of 201 bytes each, slash included, make 6030 on top of root_.
    ASSERT_GT(expected.size(), 6000u);
    auto directory = current_directory();
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    ASSERT_TRUE(directory.has_value()) << error_display(directory.error());
    EXPECT_EQ(directory->size(), expected.size());
    EXPECT_TRUE(*directory == expected);
}

// Runs the copy helper as user 65534 and gives what it printed.
std::string copy_as_nobody(const std::string& source, const std::string& destination)
{
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the child. The dup2 action below gives it standard
    // output, a duplicate that does not carry the flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return "pipe failed";
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    // --clear-groups drops root's supplementary groups, which could otherwise still give access
    // through group permissions.
    std::vector<std::string> args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     COPY_HELPER, source, destination};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change or go away before
    // posix_spawn returns.
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, which is why spawned and not errno goes into
    // the message.
    int spawned = ::posix_spawn(&pid, "/usr/bin/setpriv", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return "cannot start setpriv: "s + std::strerror(spawned);
    // The parent's own write end has to be closed, or the read loop would never see end of file
    // and would hang.
    write_end = UniqueFd();
    std::string output;
    char buffer[4096];
    ssize_t n;
    // Drained before waitpid: a child blocked on a full pipe would never exit.
    while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The helper exits with 0 even when the copy fails, so anything else means it did not run
    // properly. The added text makes the caller's exact comparison fail and shows the raw wait
    // status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        output += "<exit status " + std::to_string(status) + ">";
    return output;
}

// Root reads and writes everything; these run the copy as an ordinary user.
TEST_F(FileSystemTest, PermissionDeniedForAnUnprivilegedUser)
{
    ASSERT_EQ(::geteuid(), 0u) << "this test starts a copy as user 65534 and must run as root";
    write_file(at("readable"), CONTENT, 0644);
    write_file(at("unreadable"), CONTENT, 0600);  // root's own
    std::string writable = make_dir("writable", 0755);
    ASSERT_EQ(::chown(writable.c_str(), NOBODY, NOBODY), 0);
    std::string read_only = make_dir("read-only", 0755);  // root's own

    // The user can copy at all: a readable file into its own folder.
    EXPECT_EQ(copy_as_nobody(at("readable"), writable + "/copy"), "copied 46\n");
    // Shows that the copy really ran as the other user; as root, the refusals below would not
    // happen.
    EXPECT_EQ(lstat_of(writable + "/copy").st_uid, NOBODY);
    expect_copy(writable + "/copy", 0644, "first line\n\0\xff\xfe binary \x01\r\nlast line without end"s);

    EXPECT_EQ(copy_as_nobody(at("unreadable"), writable + "/secret"), "failed: Permission denied (os error 13)\n");
    std::string locked = make_dir("locked", 0700);  // root's own: no search for the user
    // The file itself may be read by anyone; what stops the user is the folder above it, which it
    // cannot search.
    write_file(locked + "/inside", CONTENT, 0644);
    EXPECT_EQ(copy_as_nobody(locked + "/inside", writable + "/inside"), "failed: Permission denied (os error 13)\n");
    // Here the source is fine and the refusal comes from the destination folder, where the user
    // may not create files.
    EXPECT_EQ(copy_as_nobody(at("readable"), read_only + "/copy"), "failed: Permission denied (os error 13)\n");
    // Only the first, permitted copy is there: the refused ones left neither an empty nor a
    // partial file.
    EXPECT_EQ(entries(writable), std::vector<std::string>{"copy"});
    EXPECT_EQ(entries(read_only), std::vector<std::string>{});
}

// Whether a disk seeks, over a dev/block folder laid out as sysfs lays it
// out: each device a link to its folder, a partition's folder inside its
// disk's, and only a disk with a queue.
TEST_F(FileSystemTest, APartitionSeeksWhenItsDiskDoes)
{
    auto flag = [&](const std::string& folder, const char* value) {
        fs::create_directories(at(folder + "/queue"));
        write_file(at(folder + "/queue/rotational"), value);
    };
    flag("devices/sda", "1\n");
    flag("devices/nvme0n1", "0\n");
    flag("devices/odd", "yes\n");
    fs::create_directories(at("devices/sda/sda2"));
    fs::create_directories(at("devices/nvme0n1/nvme0n1p1"));
    fs::create_directories(at("dev/block"));
    const std::pair<const char*, const char*> links[] = {
        {"8:0", "../../devices/sda"},         {"8:2", "../../devices/sda/sda2"},
        {"259:0", "../../devices/nvme0n1"},   {"259:1", "../../devices/nvme0n1/nvme0n1p1"},
        {"7:0", "../../devices/odd"},
    };
    for (auto [name, target] : links)
        fs::create_directory_symlink(target, at("dev/block/") + name);

    const struct {
        unsigned major, minor;
        std::optional<bool> rotational;
    } cases[] = {
        {8, 0, true}, {8, 2, true}, {259, 0, false}, {259, 1, false}, {7, 0, std::nullopt}, {0, 40, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(block_device_rotational(at("dev/block"), makedev(c.major, c.minor)), c.rotational)
            << c.major << ":" << c.minor;
}

}  // namespace
}  // namespace tovel
