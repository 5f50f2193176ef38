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

#include "fake_file_system.h"
#include "linux/file_system.h"

namespace tovel {
namespace {

using namespace std::string_literals;

using testing::Extent;
using testing::FakeFileSystem;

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

// No name shows the copy before its data, bits and times are all there;
// then one link names it, never replacing. Where a write may be reported
// lost only at the close (a network or FUSE file system), the writing
// descriptor is closed first, its failure seen before there is a name.
TEST(PosixCopyFile, TheNameAppearsOnlyWhenTheCopyIsComplete)
{
    for (bool late_errors : {false, true}) {
        SCOPED_TRACE(late_errors);
        FakeFileSystem fs;
        fs.add_file("/src/a.txt", CONTENT, 0640);
        fs.range_chunk = 7;
        CopyPlace place = copy_place({late_errors ? 0x65735546u : 0xEF53u, 255});
        SourceCopy copy("/src/a.txt");
        auto copied = copy.place_at("./a.txt", place, fs);
        ASSERT_TRUE(copied.has_value());

        EXPECT_EQ(fs.unnamed_folder, ".");
        std::size_t linked = fs.position("link_descriptor");
        ASSERT_LT(linked, fs.log.size());
        EXPECT_LT(fs.position("futimens"), linked);
        EXPECT_EQ(fs.logged("duplicate"), late_errors);
        if (late_errors) {
            EXPECT_LT(fs.position("futimens"), fs.position("duplicate"));
            EXPECT_EQ(fs.log.at(fs.position("duplicate") + 1), "close");
            EXPECT_LT(fs.position("duplicate"), linked);
        }
        EXPECT_FALSE(fs.logged("create_destination"));
        EXPECT_FALSE(fs.logged("unlink ./a.txt"));
        EXPECT_EQ(fs.file("./a.txt")->data, CONTENT);
        copy.release();
        EXPECT_EQ(fs.open_descriptors(), 0u);
    }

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
// look alone (a descriptor that opens nothing), before anything is opened
// for reading or created.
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
        EXPECT_EQ(fs.log, (std::vector<std::string>{"open_path", "fstat", "close"}));
        EXPECT_EQ(fs.file("./thing"), nullptr);
    }
}

// The name leads elsewhere by the time the source is opened for reading (a
// FIFO or another file swapped in). Through /proc the file looked at is
// the one opened, whatever the name leads to now: nothing else is ever
// opened. Without /proc the name is opened again, without waiting for a
// FIFO's writer, and a file that is not the one looked at is not copied;
// a regular file is then read only once it blocks as files do.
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
        ASSERT_TRUE(copied.has_value());
        EXPECT_EQ(fs.file("./a.txt")->data, CONTENT);
        EXPECT_FALSE(fs.logged("open_source"));

        FakeFileSystem no_proc;
        no_proc.reopen_error = ENOENT;
        no_proc.add_file("/src/a.txt", CONTENT);
        no_proc.after_look = [&] { no_proc.add_file("/src/a.txt", "other", 0644, c.replacement); };
        auto refused = copy_file("/src/a.txt", "./a.txt", no_proc);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), c.error);
        EXPECT_FALSE(no_proc.logged("create_unnamed"));
        EXPECT_EQ(no_proc.open_descriptors(), 0u);
    }

    FakeFileSystem no_proc;
    no_proc.reopen_error = ENOENT;
    no_proc.add_file("/src/a.txt", CONTENT);
    ASSERT_TRUE(copy_file("/src/a.txt", "./a.txt", no_proc).has_value());
    EXPECT_LT(no_proc.position("open_source"), no_proc.position("clear_nonblocking"));
    EXPECT_LT(no_proc.position("clear_nonblocking"), no_proc.position("clone"));

    // Any other refusal of the reopening is the copy's reason.
    FakeFileSystem locked;
    locked.reopen_error = EACCES;
    locked.add_file("/src/a.txt", CONTENT);
    EXPECT_EQ(copy_file("/src/a.txt", "./a.txt", locked), std::unexpected(IoError::os(EACCES)));
    EXPECT_FALSE(locked.logged("open_source"));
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
    EXPECT_FALSE(fs.logged("reopen"));
    EXPECT_FALSE(fs.logged("create_unnamed"));
}

// A failed close of the copy, where the file system may report a lost
// write only there, is seen before the copy is named: nothing is named. In
// the fallback the name exists already and, the descriptor gone, can no
// longer be told to be this copy's: it stays, and the failure is reported.
TEST(PosixCopyFile, FailedCloseOfTheCopyIsReported)
{
    for (const Way& way : WAYS) {
        SCOPED_TRACE(way.what);
        FakeFileSystem fs;
        fs.unnamed_error = way.unnamed_error;
        fs.add_file("/src/a.txt", CONTENT);
        fs.close_error = EIO;
        CopyPlace place = copy_place({0x6969, 255});  // NFS
        SourceCopy copy("/src/a.txt");
        auto copied = copy.place_at("./a.txt", place, fs);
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

// A copy holds what its source gives, never the size stat gave before: a
// pseudo file whose data is shorter than its size is not padded, a file
// cut short meanwhile is copied as far as it was read, and only a hole the
// source really ends in is kept by setting the size.
TEST(PosixCopyFile, ACopyHoldsWhatItsSourceGives)
{
    const std::string sysfs = "always [madvise] never\n";
    struct Case {
        const char* what;
        std::function<void(FakeFileSystem&)> arrange;
        std::string copy;  // what the copy holds
        bool truncated;
    };
    const Case cases[] = {
        {"a sysfs attribute: size 4096 in no block", [&](FakeFileSystem& fs) {
             fs.add_file("/src/f", sysfs);
             fs.inodes.at(fs.names.at("/src/f")).status.size = 4096;
             fs.inodes.at(fs.names.at("/src/f")).status.blocks = 0;
             fs.range_first_error = EXDEV;
         }, sysfs, false},
        {"a proc file: size 0", [&](FakeFileSystem& fs) {
             fs.add_file("/src/f", sysfs);
             fs.inodes.at(fs.names.at("/src/f")).status.size = 0;
         }, sysfs, false},
        {"cut short during the copy", [](FakeFileSystem& fs) {
             fs.add_file("/src/f", CONTENT);
             fs.before_piece = [&fs](std::size_t piece) {
                 if (piece == 2)
                     fs.cut("/src/f", 10);
             };
         }, CONTENT.substr(0, 10), false},
        {"with holes, cut short during the copy", [](FakeFileSystem& fs) {
             fs.add_sparse_file("/src/f", 5000, {{0, 12}, {2048, 2060}});
             fs.before_piece = [&fs](std::size_t piece) {
                 if (piece == 1)
                     fs.cut("/src/f", 6);
             };
         }, "abcdef", false},
        {"ending in a hole", [](FakeFileSystem& fs) { fs.add_sparse_file("/src/f", 3000, {{0, 12}}); },
         "abcdefghijkl" + std::string(3000 - 12, '\0'), true},
    };
    for (const Way& way : WAYS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.what) + ", " + c.what);
            FakeFileSystem fs;
            fs.unnamed_error = way.unnamed_error;
            c.arrange(fs);
            auto copied = copy_file("/src/f", "./f", fs);
            ASSERT_TRUE(copied.has_value()) << error_display(copied.error());
            EXPECT_EQ(*copied, c.copy.size());
            ASSERT_NE(fs.file("./f"), nullptr);
            EXPECT_TRUE(fs.file("./f")->data == c.copy);
            EXPECT_EQ(fs.logged("truncate"), c.truncated);
        }
    }
}

// Once the size the source had is copied, no call is made to learn that
// the end has come, by either way of moving the data.
TEST(PosixCopyFile, NoCallAfterTheSizeIsCopied)
{
    FakeFileSystem by_range;
    by_range.add_file("/src/a.txt", CONTENT);  // 45 bytes, 4 a call
    ASSERT_TRUE(copy_file("/src/a.txt", "./a.txt", by_range).has_value());
    EXPECT_EQ(std::ranges::count(by_range.log, "copy_range"), 12);

    FakeFileSystem by_reading;
    by_reading.range_first_error = EXDEV;
    by_reading.add_file("/src/a.txt", CONTENT);  // 5 a read
    ASSERT_TRUE(copy_file("/src/a.txt", "./a.txt", by_reading).has_value());
    EXPECT_EQ(std::ranges::count(by_reading.log, "read"), 9);
    EXPECT_EQ(by_reading.file("./a.txt")->data, CONTENT);
}

// A name taken when the copy is named (by a file, or a link that leads
// nowhere) sends the finished copy on to the next name: its data is
// copied once, whatever the names tried.
TEST(PosixCopyFile, DataIsCopiedOnceWhateverTheNamesTried)
{
    for (const Way& way : WAYS) {
        SCOPED_TRACE(way.what);
        FakeFileSystem fs;
        fs.unnamed_error = way.unnamed_error;
        fs.add_file("/src/a.txt", CONTENT);
        fs.add_file("./a.txt", "mine");
        fs.links["./a_1.txt"] = "./nowhere";
        CopyPlace place;
        SourceCopy copy("/src/a.txt");
        EXPECT_EQ(copy.place_at("./a.txt", place, fs), std::unexpected(IoError::os(EEXIST)));
        EXPECT_EQ(copy.place_at("./a_1.txt", place, fs), std::unexpected(IoError::os(EEXIST)));
        EXPECT_EQ(copy.place_at("./a_2.txt", place, fs), 45u);
        EXPECT_EQ(fs.file("./a_2.txt")->data, CONTENT);
        EXPECT_EQ(fs.file("./a.txt")->data, "mine");
        EXPECT_EQ(std::ranges::count(fs.log, "copy_range"), 12);
        EXPECT_EQ(std::ranges::count(fs.log, "open_path"), 1);
        EXPECT_EQ(std::ranges::count(fs.log, "create_unnamed"), 1);
        EXPECT_EQ(std::ranges::count(fs.log, "create_destination"), way.fallback() ? 3 : 0);
    }
}

// A name longer than the folder takes fails before anything is opened,
// created or copied; one that fits is copied.
TEST(PosixCopyFile, ANameTooLongForTheFolderFailsBeforeAnyData)
{
    FakeFileSystem fs;
    fs.add_file("/src/a.txt", CONTENT);
    CopyPlace place = copy_place({0xEF53, 255});
    SourceCopy copy("/src/a.txt");
    EXPECT_EQ(copy.place_at("./" + std::string(256, 'n'), place, fs), std::unexpected(IoError::os(ENAMETOOLONG)));
    EXPECT_TRUE(fs.log.empty());
    EXPECT_EQ(copy.place_at("./" + std::string(255, 'n'), place, fs), 45u);
}

// The folder takes unnamed files but they can get no name (linkat refused
// both ways: no /proc, or a file system that makes no links): the copy is
// made again under its name, and so is every later one, at once.
TEST(PosixCopyFile, AnUnnamedCopyThatCannotBeNamedIsMadeUnderItsName)
{
    for (int error : {ENOENT, EPERM}) {
        SCOPED_TRACE(error);
        FakeFileSystem fs;
        fs.descriptor_link_error = error;
        fs.proc_link_error = error;
        fs.add_file("/src/a.txt", CONTENT);
        fs.add_file("/src/b.txt", "bee");
        CopyPlace place;
        SourceCopy a("/src/a.txt");
        EXPECT_EQ(a.place_at("./a.txt", place, fs), 45u);
        EXPECT_EQ(fs.file("./a.txt")->data, CONTENT);
        EXPECT_TRUE(fs.logged("create_destination"));
        std::size_t first = fs.log.size();
        SourceCopy b("/src/b.txt");
        EXPECT_EQ(b.place_at("./b.txt", place, fs), 3u);
        EXPECT_EQ(fs.file("./b.txt")->data, "bee");
        EXPECT_EQ(std::ranges::count(fs.log.begin() + static_cast<std::ptrdiff_t>(first), fs.log.end(),
                                     "create_unnamed"),
                  0);
    }
}

// A stop that comes once the last piece is there, before the copy is
// named, abandons it still: no name, and the fallback's is removed.
TEST(PosixCopyFile, AStopAfterTheLastPieceNamesNothing)
{
    for (const Way& way : WAYS) {
        SCOPED_TRACE(way.what);
        FakeFileSystem fs;
        fs.unnamed_error = way.unnamed_error;
        fs.add_file("/src/a.txt", CONTENT);
        fs.pieces_before_stop = 12;  // all of them
        auto copied = copy_file("/src/a.txt", "./a.txt", fs);
        EXPECT_EQ(copied, std::unexpected(IoError::os(EINTR)));
        EXPECT_TRUE(fs.logged("futimens"));
        EXPECT_EQ(fs.file("./a.txt"), nullptr);
        EXPECT_FALSE(fs.logged("link_descriptor"));
        EXPECT_EQ(fs.open_descriptors(), 0u);
    }
}

// The fallback's copy exists under its name while its data goes: for that
// time a second stop, which ends the process at once, is told to remove it.
TEST(PosixCopyFile, TheFallbacksIncompleteCopyIsKnownToASecondStop)
{
    for (const Way& way : WAYS) {
        SCOPED_TRACE(way.what);
        FakeFileSystem fs;
        fs.unnamed_error = way.unnamed_error;
        fs.add_file("/src/a.txt", CONTENT);
        std::vector<std::string> during;
        fs.before_piece = [&](std::size_t) { during = fs.partial; };
        ASSERT_TRUE(copy_file("/src/a.txt", "./a.txt", fs).has_value());
        EXPECT_EQ(during, way.fallback() ? std::vector<std::string>{"./a.txt"} : std::vector<std::string>{});
        EXPECT_EQ(fs.partial, way.fallback() ? (std::vector<std::string>{"./a.txt", "-"}) : std::vector<std::string>{});
    }
}

// A reflink refused for what the file systems are is not asked again for
// that source's file system; refused for one file, it is.
TEST(PosixCopyFile, AReflinkIsAskedOnceForEachSourceFileSystem)
{
    for (auto [error, asked] : {std::pair{EOPNOTSUPP, 1}, std::pair{EXDEV, 1}, std::pair{ETXTBSY, 2}}) {
        SCOPED_TRACE(error);
        FakeFileSystem fs;
        fs.clone_error = error;
        fs.add_file("/src/a.txt", CONTENT);
        fs.add_file("/src/b.txt", CONTENT);
        CopyPlace place;
        SourceCopy a("/src/a.txt"), b("/src/b.txt");
        ASSERT_TRUE(a.place_at("./a.txt", place, fs).has_value());
        ASSERT_TRUE(b.place_at("./b.txt", place, fs).has_value());
        EXPECT_EQ(std::ranges::count(fs.log, "clone"), asked);
    }
}

// Each piece of the in-kernel copy is sized to take about a fifth of a
// second at the rate measured so far: small on a slow stick, up to 64 MiB.
TEST(PosixCopyFile, PiecesTakeAFifthOfASecondAtTheRateMeasured)
{
    constexpr std::size_t MiB = std::size_t{1} << 20;
    struct Case {
        std::uint64_t bytes_per_second;
        std::vector<std::size_t> asked;
    };
    const Case cases[] = {
        {10 * MiB, {4 * MiB, 2 * MiB, 2 * MiB, 2 * MiB, 2 * MiB, 2 * MiB, 2 * MiB, 2 * MiB, 2 * MiB}},
        {2 * MiB, {4 * MiB, 1 * MiB, 1 * MiB, 1 * MiB, 1 * MiB, 1 * MiB, 1 * MiB, 1 * MiB, 1 * MiB, 1 * MiB,
                   1 * MiB, 1 * MiB, 1 * MiB, 1 * MiB, 1 * MiB, 1 * MiB, 1 * MiB}},
        {1024 * MiB, {4 * MiB, 16 * MiB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes_per_second);
        FakeFileSystem fs;
        fs.range_chunk = SIZE_MAX;
        fs.bytes_per_second = c.bytes_per_second;
        fs.add_file("/src/big", std::string(20 * MiB, 'b'));
        ASSERT_EQ(copy_file("/src/big", "./big", fs), 20 * MiB);
        EXPECT_EQ(fs.range_asked, c.asked);
    }
}

// The run's copies look at a source once, and settle a name by the copy's
// own attempt, looking it up first only where its numbered forms would not
// fit the folder.
TEST(PosixNames, TheCopySettlesANameButNearTheFoldersLimit)
{
    CopyPlace place = copy_place({0xEF53, 255});
    const std::pair<std::size_t, bool> cases[] = {{1, true}, {251, true}, {252, false}, {255, false}};
    for (auto [length, settled] : cases)
        EXPECT_EQ(name_settled_by_copy("./" + std::string(length, 'n'), place), settled) << length;
    EXPECT_FALSE(name_settled_by_copy("./a.txt", CopyPlace{}));  // a folder whose limit is not known
}

// After each piece the data takes, the progress hears how far the copy
// is: the offset reached, also past a hole, of the file's size. A reflink,
// one call, has nothing to tell.
TEST(PosixCopyFile, TellsHowFarTheCopyIsAfterEachPiece)
{
    using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    auto copy_telling = [](FakeFileSystem& fs, const char* source) {
        Progress told;
        CopyPlace place;
        SourceCopy copy(source);
        EXPECT_TRUE(copy.place_at("./copy", place, fs, [&](std::uint64_t copied, std::uint64_t size) {
                            told.emplace_back(copied, size);
                        }).has_value());
        return told;
    };
    FakeFileSystem by_range;  // 4 bytes a piece
    by_range.add_file("/src/a.txt", CONTENT);
    EXPECT_EQ(copy_telling(by_range, "/src/a.txt"),
              (Progress{{4, 45}, {8, 45}, {12, 45}, {16, 45}, {20, 45}, {24, 45}, {28, 45}, {32, 45}, {36, 45},
                        {40, 45}, {44, 45}, {45, 45}}));

    FakeFileSystem by_reading;  // 5 bytes a read
    by_reading.range_first_error = EXDEV;
    by_reading.add_file("/src/a.txt", CONTENT);
    EXPECT_EQ(copy_telling(by_reading, "/src/a.txt"),
              (Progress{{5, 45}, {10, 45}, {15, 45}, {20, 45}, {25, 45}, {30, 45}, {35, 45}, {40, 45}, {45, 45}}));

    FakeFileSystem sparse;
    sparse.add_sparse_file("/src/disk.img", 5000, {{0, 12}, {2048, 2056}});
    EXPECT_EQ(copy_telling(sparse, "/src/disk.img"),
              (Progress{{4, 5000}, {8, 5000}, {12, 5000}, {2052, 5000}, {2056, 5000}}));

    FakeFileSystem cloned;
    cloned.clone_error = 0;
    cloned.add_file("/src/a.txt", CONTENT);
    EXPECT_TRUE(copy_telling(cloned, "/src/a.txt").empty());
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
