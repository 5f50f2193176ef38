// The run with the POSIX path rules.
#include <gtest/gtest.h>

#include <cerrno>

#include "fake_services.h"
#include "main.h"

namespace tovel {
namespace {

using testing::FakeServices;

// Runs the whole program through tovel::main against fake services and checks the exit code, the
// text written to the two outputs and the copies that were made. Each test takes a fresh fake from
// linux_services(), fills in the clipboard and the paths that exist, calls main once and then
// reads what the fake recorded. The order matters, since main sees only what was set up before the
// call. Entries that fail do not change the exit code, which is 0 in every test here.
const std::string BANNER = "Tovel - Clipboard File Copier\n"
                           "---------------------------------------------------------------------------\n"
                           "\n"
                           "Checking clipboard for files...\n";

// Returned by value, so a test can change its fake without touching another's. The directory shows
// up in the "Copying to:" line, while copy targets are expected relative to ".".
FakeServices linux_services()
{
    FakeServices s;
    s.name = "clipboard";
    s.directory = Path("/home/u/work");
    return s;
}

TEST(PosixRun, TypicalRunWithACollision)
{
    FakeServices s = linux_services();
    s.clipboard = FileList{"/a/report.pdf", "/b/photo.jpg"};
    // Sources have to be listed too, or they would be reported as missing. "./report.pdf" is an
    // occupied target, which sends the first copy to "./report_1.pdf"; "./photo.jpg" is free and
    // keeps its name.
    s.existing = {"/a/report.pdf", "/b/photo.jpg", "./report.pdf"};

    EXPECT_EQ(tovel::main(s), 0);
    // The success line gives the name from the source, "report.pdf", even though that copy landed
    // in "report_1.pdf".
    EXPECT_EQ(s.out, BANNER + "Found 2 file(s) in clipboard:\n"
                              "  - /a/report.pdf\n"
                              "  - /b/photo.jpg\n"
                              "\n"
                              "Copying to: /home/u/work\n"
                              "\xE2\x9C\x93 Copied: report.pdf\n"
                              "\xE2\x9C\x93 Copied: photo.jpg\n");
    EXPECT_EQ(s.err, "");
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(s.copies, (decltype(s.copies){{"/a/report.pdf", "./report_1.pdf"}, {"/b/photo.jpg", "./photo.jpg"}}));
}

TEST(PosixRun, NameThatIsNotUtf8IsCopiedByteForByteAndShownWithReplacement)
{
    FakeServices s = linux_services();
    // Both names are equal and no target exists beforehand, so the second entry collides with the
    // copy made earlier in the same run and gets "_1" before its extension.
    s.clipboard = FileList{"/d/caf\xE9.t\xFFt", "/e/caf\xE9.t\xFFt"};
    s.existing = {"/d/caf\xE9.t\xFFt", "/e/caf\xE9.t\xFFt"};

    EXPECT_EQ(tovel::main(s), 0);
    EXPECT_EQ(s.copies, (decltype(s.copies){{"/d/caf\xE9.t\xFFt", "./caf\xE9.t\xFFt"},
                                             {"/e/caf\xE9.t\xFFt", "./caf\xE9_1.t\xFFt"}}));
    EXPECT_NE(s.out.find("  - /d/caf\xEF\xBF\xBD.t\xEF\xBF\xBDt\n"), std::string::npos);
    EXPECT_TRUE(s.out.ends_with("\xE2\x9C\x93 Copied: caf\xEF\xBF\xBD.t\xEF\xBF\xBDt\n"
                                "\xE2\x9C\x93 Copied: caf\xEF\xBF\xBD.t\xEF\xBF\xBDt\n"));
}

TEST(PosixRun, ControlsInANameAreShownAsEscapesAndTheFileIsCopiedUnderItsBytes)
{
    FakeServices s = linux_services();
    s.directory = Path("/home/u/\x1B[2Jwork");
    // Printed raw, the newline would put the rest of the name on a line that looks like a real
    // success report.
    const Path forged = "/d/a\n\xE2\x9C\x93 Copied: fake.txt";
    const Path titled = "/d/x\x1B]0;PWNED\x07";
    // Left out of existing so that the error path is covered as well, where the name appears twice
    // and must be escaped both times.
    const Path missing = "/d/gone\r";
    s.clipboard = FileList{forged, titled, missing};
    s.existing = {forged, titled};

    EXPECT_EQ(tovel::main(s), 0);
    EXPECT_EQ(s.out, BANNER + "Found 3 file(s) in clipboard:\n"
                              "  - /d/a\\u{a}\xE2\x9C\x93 Copied: fake.txt\n"
                              "  - /d/x\\u{1b}]0;PWNED\\u{7}\n"
                              "  - /d/gone\\u{d}\n"
                              "\n"
                              "Copying to: /home/u/\\u{1b}[2Jwork\n"
                              "\xE2\x9C\x93 Copied: a\\u{a}\xE2\x9C\x93 Copied: fake.txt\n"
                              "\xE2\x9C\x93 Copied: x\\u{1b}]0;PWNED\\u{7}\n");
    EXPECT_EQ(s.err, "Failed to copy '/d/gone\\u{d}': Source file does not exist: /d/gone\\u{d}\n");
    // Escaping is for display only: the targets keep the raw newline and control bytes.
    EXPECT_EQ(s.copies, (decltype(s.copies){{forged, "./a\n\xE2\x9C\x93 Copied: fake.txt"},
                                             {titled, "./x\x1B]0;PWNED\x07"}}));
}

TEST(PosixRun, BackslashColonAndDeviceNamesAreOrdinary)
{
    FakeServices s = linux_services();
    s.clipboard = FileList{"/d/a\\b:c.txt", "/d/NUL.txt"};
    s.existing = {"/d/a\\b:c.txt", "/d/NUL.txt"};

    EXPECT_EQ(tovel::main(s), 0);
    EXPECT_EQ(s.copies,
              (decltype(s.copies){{"/d/a\\b:c.txt", "./a\\b:c.txt"}, {"/d/NUL.txt", "./NUL.txt"}}));
    EXPECT_EQ(s.err, "");
}

TEST(PosixRun, RefusedEntriesFailWithTheirOwnReasonAndTheRunGoesOn)
{
    FakeServices s = linux_services();
    s.clipboard = FileList{
        {"sftp://host/x.txt", Refusal::not_local_file},
        {"file:///d/a%2Fb", Refusal::invalid_filename},
        "/d/..",
        "/d/ok.txt",
    };
    // "/d/.." is listed as existing so that its failure comes from having no file name, not from a
    // missing source.
    s.existing = {"/d/..", "/d/ok.txt"};

    EXPECT_EQ(tovel::main(s), 0);
    EXPECT_EQ(s.err, "Failed to copy 'sftp://host/x.txt': Not a local file\n"
                     "Failed to copy 'file:///d/a%2Fb': Invalid filename\n"
                     "Failed to copy '/d/..': Invalid filename\n");
    // Refused entries are still counted among the listed files, with their text as given: "%2F"
    // stays undecoded.
    EXPECT_NE(s.out.find("  - sftp://host/x.txt\n  - file:///d/a%2Fb\n  - /d/..\n  - /d/ok.txt\n"),
              std::string::npos);
    EXPECT_EQ(s.copies, (decltype(s.copies){{"/d/ok.txt", "./ok.txt"}}));
    // A refused entry is never looked up.
    EXPECT_EQ(s.exists_asked.front(), "/d/..");
}

TEST(PosixRun, ACauseOfAnUnreadableClipboardGoesToStandardError)
{
    FakeServices s = linux_services();
    s.clipboard = std::unexpected(ClipboardUnavailable{0, "No display to read the clipboard from"});
    EXPECT_EQ(tovel::main(s), 0);
    // The tags record the order across both streams, which separate strings could not show: the
    // cause comes before the closing message.
    EXPECT_EQ(s.interleaved, "[out]Tovel - Clipboard File Copier\n"
                             "[out]---------------------------------------------------------------------------\n\n"
                             "[out]Checking clipboard for files...\n"
                             "[err]No display to read the clipboard from\n"
                             "[out]No files found in clipboard. Make sure you've copied files (not just text) "
                             "to the clipboard.\n");
}

// A source the system will not look at (behind a folder that may not be
// entered) is not called missing: the copy is tried and gives the reason,
// and so does a numbered name that the file system cannot hold.
TEST(PosixRun, WhatTheSystemWillNotTellAboutEndsInItsOwnReason)
{
    FakeServices s = linux_services();
    // 254 + 2 makes 256 bytes, and "_1" would make 258; Linux file systems commonly allow 255 per
    // name.
    const std::string long_name = std::string(254, 'n') + ".t";
    s.clipboard = FileList{"/locked/a.txt", Path("/d/" + long_name), "/gone/b.txt"};
    // Neither existing nor absent: "/locked/a.txt" goes on to the copy, whereas "/gone/b.txt", in
    // no list, is reported as missing without one.
    s.unknown = {"/locked/a.txt"};
    s.existing = {Path("/d/" + long_name), Path("./" + long_name)};
    // Failures are keyed by source path. The numbers 13 and 36 expected below are the Linux values
    // of EACCES and ENAMETOOLONG.
    s.copy_failures.emplace("/locked/a.txt", IoError::os(EACCES));
    s.copy_failures.emplace(Path("/d/" + long_name), IoError::os(ENAMETOOLONG));

    EXPECT_EQ(tovel::main(s), 0);
    EXPECT_EQ(s.err, "Failed to copy '/locked/a.txt': Permission denied (os error 13)\n"
                     "Failed to copy '/d/" + long_name + "': File name too long (os error 36)\n"
                     "Failed to copy '/gone/b.txt': Source file does not exist: /gone/b.txt\n");
    EXPECT_TRUE(s.copies.empty());
}

}  // namespace
}  // namespace tovel
