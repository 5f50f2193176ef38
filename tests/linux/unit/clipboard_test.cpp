// The Linux clipboard read: Wayland first, X11 when there is no compositor
// or one without data-control; the one cause line when neither gives a list.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "file_list_print.h"
#include "linux/clipboard.h"

namespace tovel {
namespace {

using Why = SelectionUnavailable::Why;
using Result = std::expected<SelectionData, SelectionUnavailable>;

// Builds the failing half of a Result. The cause is left empty where the reason alone says enough,
// as in TEXT_ONLY.
Result fails(Why why, std::string cause = {}) { return std::unexpected(SelectionUnavailable{why, std::move(cause)}); }

// Two CRLF-ended lines, the second with an escaped space: the rows that take this expect "/a" and
// "/b c", so it covers line splitting and percent-decoding together.
const Result URIS = SelectionData{"text/uri-list", "file:///a\r\nfile:///b%20c\r\n"};
// This type's first line is the verb, not a path, and its last line has no line feed; the expected
// list is still just "/g".
const Result GNOME = SelectionData{"x-special/gnome-copied-files", "copy\nfile:///g"};
const Result NO_WAYLAND = fails(Why::no_server, "WAYLAND_DISPLAY is not set");
const Result NO_DATA_CONTROL = fails(Why::no_data_control, "the Wayland compositor offers no data-control protocol");
// Shares its reason with NO_WAYLAND, so X11 is still asked; only the cause text differs.
const Result SILENT_COMPOSITOR = fails(Why::no_server, "the Wayland compositor \"w\" did not answer within 1 second");
const Result NO_DISPLAY = fails(Why::no_server, "DISPLAY is not set");
const Result NO_X_SERVER = fails(Why::no_server, "cannot open the X display \":7\"");
const Result SILENT = fails(Why::no_answer, "the clipboard's owner did not answer within 1 second");
// An owner that answered but holds no files. It has no cause, and the cause line expected from it
// alone is empty too.
const Result TEXT_ONLY = fails(Why::no_file_list);
// The same reason as SILENT, so these two can be told apart only by their text.
const Result TOO_MUCH = fails(Why::no_answer, "the clipboard's owner sent more than 64 MiB");

// Runs the read with canned answers in place of both servers, so the choice between them and the
// wording of the cause are tested without a display.
TEST(LinuxClipboard, WaylandFirstThenX11)
{
    struct Case {
        const char* name;
        Result wayland;
        std::optional<Result> x11;  // none: must not be asked
        // An error of "" is still a failure: the read gives no list but has nothing to report,
        // unlike an empty FileList, which is a success.
        std::expected<FileList, std::string> read;  // the list, or the cause line
    };
    // Only no_server and no_data_control from Wayland lead on to X11; any other answer is final.
    // When both fail, the causes are joined by "; ", as with NO_WAYLAND and NO_DISPLAY. NO_WAYLAND
    // followed by SILENT keeps the X11 cause alone, while NO_DATA_CONTROL stays in front of every
    // X11 failure.
    const Case cases[] = {
        {"wayland has the list", GNOME, std::nullopt, FileList{"/g"}},
        {"no compositor", NO_WAYLAND, URIS, FileList{"/a", "/b c"}},
        {"compositor without data-control", NO_DATA_CONTROL, GNOME, FileList{"/g"}},
        {"wayland text only is final", TEXT_ONLY, std::nullopt, std::unexpected("")},
        {"wayland owner silent is final", SILENT, std::nullopt,
         std::unexpected("Cannot read the clipboard: the clipboard's owner did not answer within 1 second")},
        {"no server at all", NO_WAYLAND, NO_DISPLAY,
         std::unexpected("Cannot read the clipboard: WAYLAND_DISPLAY is not set; DISPLAY is not set")},
        {"unreachable X display", NO_WAYLAND, NO_X_SERVER,
         std::unexpected("Cannot read the clipboard: WAYLAND_DISPLAY is not set; "
                         "cannot open the X display \":7\"")},
        {"wayland owner sent too much is final", TOO_MUCH, std::nullopt,
         std::unexpected("Cannot read the clipboard: the clipboard's owner sent more than 64 MiB")},
        // A compositor without data-control is named whatever X11 says.
        {"no data-control, X11 text only", NO_DATA_CONTROL, TEXT_ONLY,
         std::unexpected("Cannot read the clipboard: the Wayland compositor offers no data-control protocol; "
                         "the X display \":5\" holds no file list")},
        {"no data-control, no DISPLAY", NO_DATA_CONTROL, NO_DISPLAY,
         std::unexpected("Cannot read the clipboard: the Wayland compositor offers no data-control protocol; "
                         "DISPLAY is not set")},
        {"no data-control, unreachable X display", NO_DATA_CONTROL, NO_X_SERVER,
         std::unexpected("Cannot read the clipboard: the Wayland compositor offers no data-control protocol; "
                         "cannot open the X display \":7\"")},
        {"no data-control, X11 owner silent", NO_DATA_CONTROL, SILENT,
         std::unexpected("Cannot read the clipboard: the Wayland compositor offers no data-control protocol; "
                         "the clipboard's owner did not answer within 1 second")},
        {"silent compositor, X11 text only", SILENT_COMPOSITOR, TEXT_ONLY, std::unexpected("")},
        {"silent compositor, no DISPLAY", SILENT_COMPOSITOR, NO_DISPLAY,
         std::unexpected("Cannot read the clipboard: the Wayland compositor \"w\" did not answer within 1 second; "
                         "DISPLAY is not set")},
        // The X server was reached: the missing compositor is no news.
        {"X11 owner silent", NO_WAYLAND, SILENT,
         std::unexpected("Cannot read the clipboard: the clipboard's owner did not answer within 1 second")},
        // Text on an X11 desktop: nothing to excuse, whatever was missing.
        {"X11 text only", NO_WAYLAND, TEXT_ONLY, std::unexpected("")},
        {"X11 empty list", NO_DATA_CONTROL, Result(SelectionData{"text/uri-list", "# none\r\n"}), FileList{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int x11_calls = 0;
        // Made anew for each row, so that no row depends on what an earlier one used up.
        ReadBudget budget(CLIPBOARD_READ_TIME, CLIPBOARD_READ_BYTES);
        auto read = read_clipboard_files([&](ReadBudget&) { return c.wayland; },
                                         [&](ReadBudget&) {
                                             ++x11_calls;
                                             // The fallback keeps a row without an X11 answer from
                                             // reading an empty optional; the unwanted call then
                                             // shows up in the count below.
                                             return c.x11.value_or(fails(Why::no_server, "unexpected"));
                                         },
                                         "myhost", ":5", budget);
        // Checks both directions: X11 is asked exactly once where the row gives it an answer, and
        // not at all otherwise.
        EXPECT_EQ(x11_calls, c.x11 ? 1 : 0);
        if (c.read) {
            // Must be an ASSERT, since the next line dereferences the result. A failure here
            // leaves the whole test, so later rows do not run.
            ASSERT_TRUE(read.has_value()) << read.error().cause;
            EXPECT_EQ(*read, *c.read);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().cause, c.read.error());
        }
    }
}

// Checks which offered type is asked for, in what order, and which answer is kept when an owner
// refuses, sends nothing or fails.
TEST(LinuxClipboard, TheFileListTypeTaken)
{
    const std::string U(URI_LIST), G(GNOME_COPIED_FILES), M(MATE_COPIED_FILES);
    // An empty optional is a refusal, which is not the same as an answer of zero bytes: the latter
    // can still become the result, a refusal cannot.
    const TypeAnswer refused = std::optional<std::string>();
    const TypeAnswer silent = std::unexpected(SelectionUnavailable{Why::no_answer, "silent"});
    auto data = [](std::string bytes) { return TypeAnswer(std::move(bytes)); };
    struct Case {
        const char* name;
        std::vector<std::string> offered;
        std::map<std::string, TypeAnswer> answers;  // by type; every type asked must be here
        // Compared whole, so a type asked twice, out of order or after the read should have ended
        // fails the row.
        std::vector<std::string> asked;
        Result taken;
    };
    // The order asked is URI list, GNOME, MATE, whatever the order offered, and names must match
    // in case. The first answer with bytes wins. Failing that, the first empty one stands: with U
    // refused, G empty and M refused, the result is G with no bytes. A failure ends the read at
    // once, even if an empty answer came before it.
    const Case cases[] = {
        {"the URI list first, wherever it is offered", {"TARGETS", G, "text/plain", U},
         {{U, data("file:///u")}, {G, data("copy\nfile:///g")}}, {U}, SelectionData{U, "file:///u"}},
        {"GNOME's before MATE's", {M, G}, {{G, data("copy\nfile:///g")}}, {G},
         SelectionData{G, "copy\nfile:///g"}},
        {"MATE's alone", {"text/plain", M}, {{M, data("cut\nfile:///m")}}, {M}, SelectionData{M, "cut\nfile:///m"}},
        {"nothing offered", {"text/plain", "TEXT/URI-LIST"}, {}, {}, TEXT_ONLY},
        // An owner that lists the URI list but cannot give it.
        {"a refusal passed over", {U, G}, {{U, refused}, {G, data("copy\nfile:///g")}}, {U, G},
         SelectionData{G, "copy\nfile:///g"}},
        {"every type refused", {U, G, M}, {{U, refused}, {G, refused}, {M, refused}}, {U, G, M}, TEXT_ONLY},
        // A file manager that has nothing in one type passes it on.
        {"an empty answer passed over", {G, U}, {{U, data("")}, {G, data("cut\nfile:///g")}}, {U, G},
         SelectionData{G, "cut\nfile:///g"}},
        {"two empty answers passed over", {M, G, U}, {{U, data("")}, {G, data("")}, {M, data("copy\nfile:///m")}},
         {U, G, M}, SelectionData{M, "copy\nfile:///m"}},
        {"every answer empty: the first stands", {U, G, M}, {{U, data("")}, {G, data("")}, {M, data("")}}, {U, G, M},
         SelectionData{U, ""}},
        {"an empty answer alone stands", {U}, {{U, data("")}}, {U}, SelectionData{U, ""}},
        {"an empty answer and a refusal, then the list", {U, G, M},
         {{U, data("")}, {G, refused}, {M, data("cut\nfile:///m")}}, {U, G, M}, SelectionData{M, "cut\nfile:///m"}},
        {"a refusal, then an empty answer alone: it stands", {U, G, M}, {{U, refused}, {G, data("")}, {M, refused}},
         {U, G, M}, SelectionData{G, ""}},
        {"a failure ends the read", {U, G}, {{U, silent}}, {U}, fails(Why::no_answer, "silent")},
        {"a failure after an empty answer", {U, G}, {{U, data("")}, {G, silent}}, {U, G},
         fails(Why::no_answer, "silent")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        auto taken = take_file_list(c.offered, [&](std::string_view type) {
            // Recorded before the lookup, so that a type the row did not plan for is seen as well.
            asked.emplace_back(type);
            auto found = c.answers.find(std::string(type));
            // A type missing from the row gives a failure with its own text instead of
            // dereferencing end().
            return found != c.answers.end() ? found->second : TypeAnswer(std::unexpected(
                                                                  SelectionUnavailable{Why::no_answer, "not asked"}));
        });
        EXPECT_EQ(asked, c.asked);
        // Both sides must agree before either branch below reads a value or an error from them.
        ASSERT_EQ(taken.has_value(), c.taken.has_value());
        if (taken) {
            EXPECT_EQ(taken->type, c.taken->type);
            EXPECT_EQ(taken->bytes, c.taken->bytes);
        } else {
            // The reason is compared as well as the text, because a read that finds no file list
            // has an empty cause.
            EXPECT_EQ(taken.error().why, c.taken.error().why);
            EXPECT_EQ(taken.error().cause, c.taken.error().cause);
        }
    }
}

TEST(LinuxClipboard, TheDisplaysNameIsShownAsANameIs)
{
    ReadBudget budget(CLIPBOARD_READ_TIME, CLIPBOARD_READ_BYTES);
    auto read = read_clipboard_files([](ReadBudget&) { return NO_DATA_CONTROL; },
                                     [](ReadBudget&) { return TEXT_ONLY; }, "myhost", ":5\x1b]0;x\x07\n", budget);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().cause, "Cannot read the clipboard: the Wayland compositor offers no data-control protocol; "
                                  "the X display \":5\\u{1b}]0;x\\u{7}\\u{a}\" holds no file list");
    // The bytes C2 9B are one code point, U+009B, so one escape is expected rather than two. The
    // literal is split because "\x9B1" would take the 1 as another hex digit.
    EXPECT_EQ(quoted_for_cause("wayland-\xC2\x9B" "1"), "\"wayland-\\u{9b}1\"");
}

// The other tests use URIs without a host, so they would pass even if the host name were dropped
// on the way.
TEST(LinuxClipboard, HostNameReachesTheDecoding)
{
    ReadBudget budget(CLIPBOARD_READ_TIME, CLIPBOARD_READ_BYTES);
    auto read = read_clipboard_files([](ReadBudget&) { return NO_WAYLAND; },
                                     [](ReadBudget&) {
                                         // The URI's host equals the host name passed below, so
                                         // the file counts as local and only its path remains.
                                         return Result(SelectionData{"text/uri-list", "file://box/a\r\n"});
                                     },
                                     "box", ":5", budget);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, FileList{"/a"});
}

}  // namespace
}  // namespace tovel
