/*
 * Checks the lossy UTF-16 to UTF-8 conversion and the reading of the clipboard's file list. The
 * reading runs against a clipboard in memory whose log fixes the order of the calls: open, get the
 * data, lock, count, query each entry, unlock, impersonate, close, revert. Flags and index sets
 * make a chosen step fail. The tests arrange these first, then call read_clipboard_files and
 * compare its result, and mostly the whole log, with what is expected.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "file_list_print.h"
#include "windows/clipboard.h"

namespace tovel {
namespace {

TEST(Utf16ToUtf8Lossy, ConvertsEveryUnitAndReplacesLoneSurrogates)
{
    struct Case {
        std::u16string units;
        std::string utf8;
    };
    // The third row holds the edges of the encoded lengths: 7F takes one byte, 80 and 7FF two, 800
    // and FFFF three. A pair is joined first: D834 DD1E is 0x10000 + (0x34 << 10) + 0x11E =
    // 0x1D11E, four bytes. The literal before "b" is split because b is a hex digit and would join
    // the escape.
    const Case cases[] = {
        {u"", ""},
        {u"C:\\a.txt", "C:\\a.txt"},
        {u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {u"caf\u00E9 \u2615.txt", "caf\xC3\xA9 \xE2\x98\x95.txt"},
        {u"\xD834\xDD1E", "\xF0\x9D\x84\x9E"},                              // a pair
        {u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},                              // the last pair
        {u"a\xD800", "a\xEF\xBF\xBD"},                                      // lead at the end
        {u"\xD800" u"b", "\xEF\xBF\xBD" "b"},                               // lead, then no trail
        {u"\xD800\xD834\xDD1E", "\xEF\xBF\xBD\xF0\x9D\x84\x9E"},            // lead, then a pair
        {u"\xDC00x", "\xEF\xBF\xBDx"},                                      // lone trail
        {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},                      // a pair reversed
        {std::u16string(u"a\0b\0", 4), std::string("a\0b\0", 4)},           // zeros are units too
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.utf8) << testing::PrintToString(c.utf8);
}

// The clipboard in memory; every call is written to the log.
class FakeClipboard final : public ClipboardCalls {
public:
    int open_failures = 0;  // how many opens fail before one succeeds
    bool has_drop_list = true;
    bool lock_succeeds = true;
    std::vector<std::u16string> entries;
    std::set<std::uint32_t> zero_length;  // entries whose length query gives 0
    std::set<std::uint32_t> zero_copy;    // entries whose copy gives 0
    bool impersonation_succeeds = true;
    std::uint32_t error = 1234;  // what GetLastError gives

    std::vector<std::string> log;

    bool open_clipboard() override
    {
        // Logged before the outcome is known, so failed attempts show in the log as well.
        log.push_back("open");
        if (open_failures > 0) {
            --open_failures;
            return false;
        }
        return true;
    }
    void sleep_zero() override { log.push_back("sleep"); }
    void* get_clipboard_data() override
    {
        log.push_back("data");
        // The handle and the locked memory have different addresses, so the fake can tell which of
        // the two the reader passes to later calls.
        return has_drop_list ? &handle_ : nullptr;
    }
    void* global_lock(void* handle) override
    {
        log.push_back(handle == &handle_ ? "lock" : "lock ?");
        return lock_succeeds ? &memory_ : nullptr;
    }
    void global_unlock(void* handle) override { log.push_back(handle == &handle_ ? "unlock" : "unlock ?"); }
    std::uint32_t drag_query_file(void* drop, std::uint32_t index, char16_t* buffer, std::uint32_t size) override
    {
        // The extra line makes any comparison with an expected log fail.
        if (drop != &handle_)
            log.push_back("query with the locked pointer, not the handle");
        // As with DragQueryFileW, this index asks for the number of entries.
        if (index == 0xFFFFFFFF) {
            log.push_back("count");
            return static_cast<std::uint32_t>(entries.size());
        }
        // An index past the end throws, which fails the test instead of reading stray memory.
        const std::u16string& entry = entries.at(index);
        // Without a buffer the answer is the length in units, the terminator not counted.
        if (buffer == nullptr) {
            log.push_back("length " + std::to_string(index));
            return zero_length.contains(index) ? 0 : static_cast<std::uint32_t>(entry.size());
        }
        // The size is logged to show that the reader leaves room for the terminator: an entry of 4
        // units is copied with size 5.
        log.push_back("copy " + std::to_string(index) + " size " + std::to_string(size));
        if (zero_copy.contains(index))
            return 0;
        // As DragQueryFileW: at most size - 1 units, then a terminator.
        std::size_t n = std::min<std::size_t>(entry.size(), size - 1);
        entry.copy(buffer, n);
        buffer[n] = u'\0';
        return static_cast<std::uint32_t>(n);
    }
    bool impersonate_anonymous_token() override
    {
        log.push_back("impersonate");
        return impersonation_succeeds;
    }
    void close_clipboard() override { log.push_back("close"); }
    void revert_to_self() override { log.push_back("revert"); }
    std::uint32_t last_error() override { return error; }

private:
    int handle_ = 0;
    int memory_ = 0;
};

using Log = std::vector<std::string>;

TEST(ReadClipboardFiles, ReadsEveryEntryInOrderThenUnlocksAndCloses)
{
    FakeClipboard clipboard;
    clipboard.entries = {u"C:\\work\\long name.txt", u"D:\\b", u"C:\\caf\u00E9\\x\xD800y.txt"};

    auto files = read_clipboard_files(clipboard);

    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(*files, (FileList{"C:\\work\\long name.txt", "D:\\b", "C:\\caf\xC3\xA9\\x\xEF\xBF\xBDy.txt"}));
    // Each size is the entry's length plus one: 21, 4 and 15 units give 22, 5 and 16. The lone
    // surrogate counts as one unit here, though it becomes three bytes in the result.
    EXPECT_EQ(clipboard.log, (Log{"open", "data", "lock", "count",
                                  "length 0", "copy 0 size 22",
                                  "length 1", "copy 1 size 5",
                                  "length 2", "copy 2 size 16",
                                  "unlock", "impersonate", "close", "revert"}));
}

TEST(ReadClipboardFiles, ConvertsExactlyTheEntrysLengthWithItsZeros)
{
    // The reused buffer still holds the longer first entry; the second is
    // read to its own length, zeros and all.
    FakeClipboard clipboard;
    // The explicit length of 6 is needed because a string made from the bare literal would end at
    // the zero.
    clipboard.entries = {u"C:\\first\\entry.txt", std::u16string(u"C:\\a\0b", 6)};

    auto files = read_clipboard_files(clipboard);

    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(*files, (FileList{"C:\\first\\entry.txt", std::string("C:\\a\0b", 6)}));
}

TEST(ReadClipboardFiles, AnEmptyDropListIsAnEmptyList)
{
    FakeClipboard clipboard;

    auto files = read_clipboard_files(clipboard);

    ASSERT_TRUE(files.has_value());
    EXPECT_TRUE(files->empty());
    // A count of 0 leads to no length or copy query, but the lock and the clipboard are released
    // as usual.
    EXPECT_EQ(clipboard.log, (Log{"open", "data", "lock", "count", "unlock", "impersonate", "close", "revert"}));
}

TEST(ReadClipboardFiles, TriesToOpenElevenTimesWithSleepsBetween)
{
    const Log ten_retries = {"open", "sleep", "open", "sleep", "open", "sleep", "open", "sleep",
                             "open", "sleep", "open", "sleep", "open", "sleep", "open", "sleep",
                             "open", "sleep", "open", "sleep", "open"};

    FakeClipboard held;  // another program holds it all the time
    // More failures than the reader has attempts, so no open succeeds.
    held.open_failures = 1000;
    held.error = 5;
    auto files = read_clipboard_files(held);
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error().last_error, 5u);
    EXPECT_EQ(held.log, ten_retries);  // never closed: it was never open

    FakeClipboard freed_at_last;
    // Ten failures leave the eleventh and last attempt to succeed.
    freed_at_last.open_failures = 10;
    freed_at_last.entries = {u"C:\\a"};
    files = read_clipboard_files(freed_at_last);
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(*files, FileList{"C:\\a"});
    Log expected = ten_retries;
    expected.insert(expected.end(), {"data", "lock", "count", "length 0", "copy 0 size 5", "unlock",
                                     "impersonate", "close", "revert"});
    EXPECT_EQ(freed_at_last.log, expected);
}

TEST(ReadClipboardFiles, EveryFailureAfterOpeningReleasesWhatWasTaken)
{
    struct Case {
        const char* what;
        void (*arrange)(FakeClipboard&);
        Log log;
    };
    // The log shows how far each run got. Without data or without a lock there is nothing to
    // unlock, while impersonate, close and revert follow every successful open. A bad entry fails
    // the whole read: in the third case the first entry was already copied, yet no partial list is
    // returned.
    const Case cases[] = {
        {"no file list (only text)", [](FakeClipboard& c) { c.has_drop_list = false; },
         {"open", "data", "impersonate", "close", "revert"}},
        {"lock fails", [](FakeClipboard& c) { c.lock_succeeds = false; },
         {"open", "data", "lock", "impersonate", "close", "revert"}},
        {"an entry's length is 0", [](FakeClipboard& c) { c.zero_length = {1}; },
         {"open", "data", "lock", "count", "length 0", "copy 0 size 5", "length 1", "unlock", "impersonate",
          "close", "revert"}},
        {"an entry's copy gives 0", [](FakeClipboard& c) { c.zero_copy = {0}; },
         {"open", "data", "lock", "count", "length 0", "copy 0 size 5", "unlock", "impersonate", "close",
          "revert"}},
    };
    for (const auto& c : cases) {
        FakeClipboard clipboard;
        clipboard.entries = {u"C:\\a", u"C:\\b"};
        // Each failure is expected to report this code, so the error must come from last_error.
        clipboard.error = 87;
        c.arrange(clipboard);

        auto files = read_clipboard_files(clipboard);

        ASSERT_FALSE(files.has_value()) << c.what;
        EXPECT_EQ(files.error().last_error, 87u) << c.what;
        EXPECT_EQ(clipboard.log, c.log) << c.what;
    }
}

TEST(ReadClipboardFiles, RevertsOnlyAnImpersonationThatSucceeded)
{
    FakeClipboard clipboard;
    clipboard.entries = {u"C:\\a"};
    // The failed impersonation does not spoil the list already read and does not keep the
    // clipboard open; only the revert is left out.
    clipboard.impersonation_succeeds = false;

    auto files = read_clipboard_files(clipboard);

    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(*files, FileList{"C:\\a"});
    EXPECT_EQ(clipboard.log, (Log{"open", "data", "lock", "count", "length 0", "copy 0 size 5", "unlock",
                                  "impersonate", "close"}));
}

}  // namespace
}  // namespace tovel
