/*
 * Drives tovel::main and its per-file step, place_file, against FakeServices instead of the real
 * system. A test first fills the fake with a clipboard result, existing paths, a current directory
 * and copy failures, then makes the call, then compares the recorded output, errors, copies and
 * existence questions. A successful fake copy makes its destination count as existing, so later
 * placements in the same test see it. The before_copy hook runs between the test of a name and its
 * copy, which lets a test change the state at that moment.
 */
#include <gtest/gtest.h>

#include "fake_services.h"
#include "main.h"

namespace tovel {
namespace {

using testing::FakeServices;

// Expected in full at the start of the output, also when the clipboard gives no files, so a
// changed character here fails the tests that compare the whole of s.out.
const std::string BANNER = "Tovel - Clipboard File Copier\n"
                           "---------------------------------------------------------------------------\n"
                           "\n"
                           "Checking Windows clipboard for files...\n";

TEST(Run, TypicalRunWithACollision)
{
    FakeServices s;
    s.clipboard = FileList{R"(C:\a\report.pdf)", R"(D:\b\photo.jpg)"};
    // The sources must be listed too, since a source that does not exist fails before a name is
    // chosen. The third path is the collision in the current directory.
    s.existing = {R"(C:\a\report.pdf)", R"(D:\b\photo.jpg)", R"(.\report.pdf)"};

    EXPECT_EQ(tovel::main(s), 0);
    // The three escaped bytes are the check mark U+2713 in UTF-8. The report names the source's
    // file name, so it says report.pdf even though the copy became report_1.pdf.
    EXPECT_EQ(s.out, BANNER + "Found 2 file(s) in clipboard:\n"
                              "  - C:\\a\\report.pdf\n"
                              "  - D:\\b\\photo.jpg\n"
                              "\n"
                              "Copying to: C:\\work\n"
                              "\xE2\x9C\x93 Copied: report.pdf\n"
                              "\xE2\x9C\x93 Copied: photo.jpg\n");
    EXPECT_EQ(s.err, "");
    // Destinations are relative to the current directory; the absolute C:\work is only shown to
    // the user.
    EXPECT_EQ(s.copies, (decltype(s.copies){{R"(C:\a\report.pdf)", R"(.\report_1.pdf)"},
                                             {R"(D:\b\photo.jpg)", R"(.\photo.jpg)"}}));
}

TEST(Run, ClipboardWithoutAFileList)
{
    FakeServices s;
    // A clipboard that cannot be read is an ordinary outcome: status 0, a hint on standard output
    // and nothing on standard error.
    s.clipboard = std::unexpected(ClipboardUnavailable{5, {}});
    EXPECT_EQ(tovel::main(s), 0);
    EXPECT_EQ(s.out, BANNER + "No files found in clipboard. Make sure you've copied files (not just text) "
                              "to the clipboard.\n");
    EXPECT_EQ(s.err, "");
}

TEST(Run, EmptyFileList)
{
    FakeServices s;
    // A list that was read but holds nothing gets a shorter message than a clipboard without a
    // list, and the run ends before any path is tested.
    s.clipboard = FileList{};
    EXPECT_EQ(tovel::main(s), 0);
    EXPECT_EQ(s.out, BANNER + "No files found in clipboard.\n");
    EXPECT_TRUE(s.exists_asked.empty());
}

TEST(Run, OneFileKeepsThePluralWording)
{
    FakeServices s;
    s.clipboard = FileList{R"(C:\x\a.txt)"};
    s.existing = {R"(C:\x\a.txt)"};
    EXPECT_EQ(tovel::main(s), 0);
    EXPECT_NE(s.out.find("Found 1 file(s) in clipboard:\n  - C:\\x\\a.txt\n"), std::string::npos);
    EXPECT_EQ(s.copies, (decltype(s.copies){{R"(C:\x\a.txt)", R"(.\a.txt)"}}));
}

TEST(Run, SameNameFromTwoFoldersGetsANumberTheSecondTime)
{
    FakeServices s;
    s.clipboard = FileList{R"(C:\one\a.txt)", R"(C:\two\a.txt)"};
    // .\a.txt is not listed here, so the number on the second copy can only come from the first
    // copy having taken the plain name.
    s.existing = {R"(C:\one\a.txt)", R"(C:\two\a.txt)"};
    EXPECT_EQ(tovel::main(s), 0);
    EXPECT_EQ(s.copies, (decltype(s.copies){{R"(C:\one\a.txt)", R"(.\a.txt)"},
                                             {R"(C:\two\a.txt)", R"(.\a_1.txt)"}}));
    EXPECT_TRUE(s.out.ends_with("\xE2\x9C\x93 Copied: a.txt\n\xE2\x9C\x93 Copied: a.txt\n"));
}

TEST(Run, CurrentDirectoryFailureEndsTheRunWithStatusOne)
{
    FakeServices s;
    s.clipboard = FileList{R"(C:\x\a.txt)"};
    s.existing = {R"(C:\x\a.txt)"};
    // The directory is asked for after the list is printed and before the first copy. Its failure
    // therefore leaves the list on the screen, shows no "Copying to" line and copies nothing.
    s.directory = std::unexpected(IoError::os(2));
    EXPECT_EQ(tovel::main(s), 1);
    EXPECT_EQ(s.out, BANNER + "Found 1 file(s) in clipboard:\n  - C:\\x\\a.txt\n");
    // An error that ends the run is printed in this structured form; a failure of a single file
    // uses the readable form with "(os error N)".
    EXPECT_EQ(s.err, "Error: Os { code: 2, kind: NotFound, message: \"The system cannot find the file "
                     "specified.\" }\n");
    EXPECT_TRUE(s.copies.empty());
}

TEST(Run, FailuresGoToStandardErrorAndTheRunGoesOn)
{
    FakeServices s;
    // In order: a missing file, a root without a file name, two sources whose copy fails, a path
    // ending in "..", and one good file placed last to prove that the earlier failures did not
    // stop the run.
    s.clipboard = FileList{R"(C:\gone.txt)", R"(C:\)", R"(C:\dir)", R"(C:\big.iso)", R"(C:\dir\..)", R"(C:\ok.txt)"};
    s.existing = {R"(C:\)", R"(C:\dir)", R"(C:\big.iso)", R"(C:\dir\..)", R"(C:\ok.txt)"};
    // Copy failures are keyed by source path, so the fake returns the error whatever destination
    // name is tried.
    s.copy_failures.emplace(R"(C:\dir)", IoError::os(5));
    s.copy_failures.emplace(R"(C:\big.iso)", IoError::os(112));

    // Failures of single files do not change the exit status: five of the six fail here and it is
    // still 0.
    EXPECT_EQ(tovel::main(s), 0);
    EXPECT_EQ(s.err, "Failed to copy 'C:\\gone.txt': Source file does not exist: C:\\gone.txt\n"
                     "Failed to copy 'C:\\': Invalid filename\n"
                     "Failed to copy 'C:\\dir': Access is denied. (os error 5)\n"
                     "Failed to copy 'C:\\big.iso': There is not enough space on the disk. (os error 112)\n"
                     "Failed to copy 'C:\\dir\\..': Invalid filename\n");
    // The separate out and err strings cannot show order between the streams; interleaved records
    // both along with the entry events. Entries count from 0, so the sixth is entry 5.
    EXPECT_TRUE(s.interleaved.ends_with("[err]Failed to copy 'C:\\dir\\..': Invalid filename\n"
                                        "[entry 5][out]\xE2\x9C\x93 Copied: ok.txt\n[finish]"));
    EXPECT_EQ(s.copies, (decltype(s.copies){{R"(C:\ok.txt)", R"(.\ok.txt)"}}));
}

TEST(Run, MissingSourceIsReportedBeforeAnyNameIsTested)
{
    FakeServices s;
    EXPECT_FALSE(place_file(s, R"(C:\gone\a.txt)"));
    // One question, for the source itself: no destination name is tested once the source is known
    // to be missing.
    EXPECT_EQ(s.exists_asked, std::vector<Path>{R"(C:\gone\a.txt)"});
}

TEST(Run, DisplayShowsLoneSurrogatesAsReplacement)
{
    FakeServices s;
    // ED A0 80 is the lone surrogate U+D800 written in the three-byte UTF-8 pattern, which is not
    // valid UTF-8. It must be shown as U+FFFD, the bytes EF BF BD, and must not stop the run.
    s.directory = Path("C:\\w\xED\xA0\x80rk");
    s.clipboard = FileList{"C:\\x\\a.txt"};
    s.existing = {"C:\\x\\a.txt"};
    EXPECT_EQ(tovel::main(s), 0);
    EXPECT_NE(s.out.find("Copying to: C:\\w\xEF\xBF\xBDrk\n"), std::string::npos);
}

// Another paste may take a name between its test and the copy. The copy
// never writes through it, and the search goes on to the next number.
TEST(Run, NameTakenBetweenTestAndCopyCostsANumber)
{
    FakeServices s;
    s.clipboard = FileList{R"(C:\x\a.txt)"};
    s.existing = {R"(C:\x\a.txt)"};
    std::vector<Path> tried;
    s.before_copy = [&](PathView destination) {
        tried.emplace_back(destination);
        // The name is added after its existence test has passed, so the copy itself finds it
        // taken. This happens to a.txt and a_1.txt; the third attempt, a_2.txt, goes through.
        if (tried.size() <= 2)
            s.existing.emplace(destination);
    };
    EXPECT_EQ(tovel::main(s), 0);
    EXPECT_EQ(tried, (std::vector<Path>{R"(.\a.txt)", R"(.\a_1.txt)", R"(.\a_2.txt)"}));
    EXPECT_EQ(s.copies, (decltype(s.copies){{R"(C:\x\a.txt)", R"(.\a_2.txt)"}}));
    EXPECT_EQ(s.err, "");
    EXPECT_TRUE(s.out.ends_with("\xE2\x9C\x93 Copied: a.txt\n"));
}

TEST(Run, EveryNameTakenBeforeItsCopyEndsTheSearch)
{
    FakeServices s;
    s.existing = {R"(C:\x\a.txt)"};
    int attempts = 0;
    // The hook takes every name just before its copy, so each existence test passes and each copy
    // fails.
    s.before_copy = [&](PathView destination) {
        ++attempts;
        s.existing.emplace(destination);
    };
    auto result = place_file(s, R"(C:\x\a.txt)");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), IoError::classified(ErrorKind::AlreadyExists,
                                                  "Could not find unique filename after 1000 attempts"));
    // The plain name and the numbers 1 to 999 make 1000 attempts, the same limit as when the names
    // are found taken beforehand.
    EXPECT_EQ(attempts, 1000);
    EXPECT_TRUE(s.copies.empty());
}

TEST(Run, OtherCopyFailuresEndTheSearchAtOnce)
{
    FakeServices s;
    s.existing = {R"(C:\x\a.txt)"};
    // Only a name that is already taken sends the search on to the next number. Another error
    // would most likely recur under each name, so it is returned after one attempt.
    s.copy_failures.emplace(R"(C:\x\a.txt)", IoError::os(5));
    int attempts = 0;
    s.before_copy = [&](PathView) { ++attempts; };
    auto result = place_file(s, R"(C:\x\a.txt)");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), IoError::os(5));
    EXPECT_EQ(attempts, 1);
}

// Ctrl+C during the second of three copies: the first stays reported, the
// second is abandoned without a line of its own, the third never starts.
TEST(Run, InterruptionAbandonsTheCopyInProgressAndStartsNoOther)
{
    FakeServices s;
    s.clipboard = FileList{R"(C:\x\a.txt)", R"(C:\x\b.txt)", R"(C:\x\c.txt)"};
    s.existing = {R"(C:\x\a.txt)", R"(C:\x\b.txt)", R"(C:\x\c.txt)"};
    std::vector<Path> started;
    s.before_copy = [&](PathView destination) {
        // Interruptions must be caught before the first copy starts, or Ctrl+C during that copy
        // would not be noticed.
        EXPECT_TRUE(s.catching_interruptions);
        started.emplace_back(destination);
        if (started.size() == 2)
            s.interruption = true;
    };
    // An interrupted run still ends with status 0, and the abandoned copy is not reported as a
    // failure.
    EXPECT_EQ(tovel::main(s), 0);
    EXPECT_EQ(started, (std::vector<Path>{R"(.\a.txt)", R"(.\b.txt)"}));
    EXPECT_TRUE(s.out.ends_with("Copying to: C:\\work\n\xE2\x9C\x93 Copied: a.txt\n"));
    EXPECT_EQ(s.err, "");
}

// A platform that copies ahead learns the list once and each entry just
// before its placing, in order, also for entries that fail without a copy.
TEST(Run, EachEntryIsAnnouncedBeforeItIsPlaced)
{
    FakeServices s;
    s.clipboard = FileList{R"(C:\gone.txt)", R"(C:\x\a.txt)"};
    s.existing = {R"(C:\x\a.txt)"};
    EXPECT_EQ(tovel::main(s), 0);
    EXPECT_TRUE(s.interleaved.ends_with("[out]Copying to: C:\\work\n"
                                        "[start 2][entry 0]"
                                        "[err]Failed to copy 'C:\\gone.txt': Source file does not exist: C:\\gone.txt\n"
                                        "[entry 1][out]\xE2\x9C\x93 Copied: a.txt\n[finish]"))
        << s.interleaved;
}

TEST(Placing, FirstNumberedNames)
{
    struct Case {
        std::string_view name, first_numbered;
    };
    // The number goes before the last dot, so archive.tar.gz becomes archive.tar_1.gz. A name
    // whose only dot comes first has no extension, and a trailing dot is dropped. In "..config"
    // the last dot splits "." from "config", which gives "._1.config".
    const Case cases[] = {
        {"report.pdf", R"(.\report_1.pdf)"}, {"archive.tar.gz", R"(.\archive.tar_1.gz)"},
        {"README", R"(.\README_1)"},         {".gitignore", R"(.\.gitignore_1)"},
        {"notes.", R"(.\notes_1)"},          {"..config", R"(.\._1.config)"},
    };
    for (const auto& c : cases) {
        FakeServices s;
        Path source = "C:\\src\\" + std::string(c.name);
        // The plain name is taken as well, which forces the search to number 1.
        s.existing = {source, path_join(".", c.name)};
        ASSERT_TRUE(place_file(s, source)) << c.name;
        ASSERT_EQ(s.copies.size(), 1u);
        EXPECT_EQ(s.copies[0].second, c.first_numbered);
    }
}

TEST(Placing, CountsOnAndFillsGaps)
{
    struct Case {
        std::set<Path> taken;
        Path chosen;
    };
    // The lowest free number wins, not the one after the highest: with 1, 2 and 4 taken the choice
    // is 3.
    const Case cases[] = {
        {{R"(.\a.txt)", R"(.\a_1.txt)"}, R"(.\a_2.txt)"},
        {{R"(.\a.txt)", R"(.\a_2.txt)"}, R"(.\a_1.txt)"},
        {{R"(.\a.txt)", R"(.\a_1.txt)", R"(.\a_2.txt)", R"(.\a_4.txt)"}, R"(.\a_3.txt)"},
    };
    for (const auto& c : cases) {
        FakeServices s;
        s.existing = c.taken;
        s.existing.emplace(R"(C:\a.txt)");
        ASSERT_TRUE(place_file(s, R"(C:\a.txt)"));
        EXPECT_EQ(s.copies.at(0).second, c.chosen);
    }
}

TEST(Placing, GivesUpAfterNumber999)
{
    FakeServices s;
    s.existing = {R"(C:\a.txt)", R"(.\a.txt)"};
    // Numbers 1 to 998 are taken, which leaves 999 as the last name the search may use.
    for (int n = 1; n <= 998; ++n)
        s.existing.emplace(R"(.\a_)" + std::to_string(n) + ".txt");

    ASSERT_TRUE(place_file(s, R"(C:\a.txt)"));  // a_999.txt is still free
    EXPECT_EQ(s.copies.at(0).second, R"(.\a_999.txt)");

    // The first call's copy now holds a_999.txt, so the same request finds no free name and makes
    // no copy.
    auto result = place_file(s, R"(C:\a.txt)");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), IoError::classified(ErrorKind::AlreadyExists,
                                                  "Could not find unique filename after 1000 attempts"));
    EXPECT_EQ(s.copies.size(), 1u);
    // The source, the plain name and 999 numbered names for each attempt.
    EXPECT_EQ(s.exists_asked.size(), 2u * (1 + 1 + 999));
}

// Clipboard entries come from any program, so a name must not steer the
// copy out of the current directory or into another file's data stream.
TEST(Placing, NamesThatWouldLeaveTheCurrentDirectoryAreRefused)
{
    for (std::string_view source : {R"(\\?\C:\dir\a/b)", R"(\\?\C:\dir\../../x)", R"(\\?\C:\dir\..)",
                                    R"(C:\dir\a:stream)", R"(\\?\C:\dir\C:x)"}) {
        FakeServices s;
        // The source exists, so the refusal can only come from its name.
        s.existing = {Path(source)};
        auto result = place_file(s, Path(source));
        ASSERT_FALSE(result) << source;
        EXPECT_EQ(result.error(), IoError::classified(ErrorKind::InvalidInput, "Invalid filename")) << source;
        EXPECT_TRUE(s.copies.empty());
    }
}

TEST(Placing, DeviceNamesNeverReceiveACopyUnderTheirPlainName)
{
    struct Case {
        std::string_view name;
        Path destination;
    };
    // Windows ignores the extension and trailing spaces when it looks for a device name, so
    // NUL.txt and "prn .txt" both count. The number changes the part before the dot, and NUL_1 is
    // no device.
    const Case cases[] = {
        {"NUL.txt", R"(.\NUL_1.txt)"}, {"con", R"(.\con_1)"},
        {"com1.log", R"(.\com1_1.log)"}, {"LPT9", R"(.\LPT9_1)"}, {"prn .txt", R"(.\prn _1.txt)"},
        // Not devices: copied under their own names.
        {"COM0.txt", R"(.\COM0.txt)"}, {"console.txt", R"(.\console.txt)"}, {"nul_1.txt", R"(.\nul_1.txt)"},
    };
    for (const auto& c : cases) {
        FakeServices s;
        Path source = R"(\\?\Z:\src\)" + std::string(c.name);
        // Only the source exists, so a numbered result here comes from the device rule and not
        // from a collision.
        s.existing = {source};
        ASSERT_TRUE(place_file(s, source)) << c.name;
        EXPECT_EQ(s.copies.at(0).second, c.destination);
    }
}

// Windows reads "aux.tar_1.gz" as the device AUX too: no numbered name helps.
TEST(Placing, DeviceNameBeforeTwoDotsFindsNoFreeName)
{
    FakeServices s;
    s.existing = {R"(\\?\Z:\src\Aux.tar.gz)"};
    // The number goes before the last dot, and the part before the first dot stays "Aux" for each
    // number, so the search runs out with the error for taken names.
    auto result = place_file(s, R"(\\?\Z:\src\Aux.tar.gz)");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::AlreadyExists);
    EXPECT_TRUE(s.copies.empty());
}

}  // namespace
}  // namespace tovel
