// The Linux clipboard read: Wayland first, X11 when there is no compositor
// or one without data-control; the one cause line when neither gives a list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_list_print.h"
#include "linux/clipboard.h"

namespace tovel {
namespace {

using Why = SelectionUnavailable::Why;
using Result = std::expected<SelectionData, SelectionUnavailable>;

Result fails(Why why, std::string cause = {}) { return std::unexpected(SelectionUnavailable{why, std::move(cause)}); }

const Result URIS = SelectionData{"text/uri-list", "file:///a\r\nfile:///b%20c\r\n"};
const Result GNOME = SelectionData{"x-special/gnome-copied-files", "copy\nfile:///g"};
const Result NO_WAYLAND = fails(Why::no_server, "WAYLAND_DISPLAY is not set");
const Result NO_DATA_CONTROL = fails(Why::no_data_control, "the Wayland compositor offers no data-control protocol");
const Result SILENT_COMPOSITOR = fails(Why::no_server, "the Wayland compositor \"w\" did not answer within 1 second");
const Result NO_DISPLAY = fails(Why::no_server, "DISPLAY is not set");
const Result NO_X_SERVER = fails(Why::no_server, "cannot open the X display \":7\"");
const Result SILENT = fails(Why::no_answer, "the clipboard's owner did not answer within 1 second");
const Result TEXT_ONLY = fails(Why::no_file_list);
const Result TOO_MUCH = fails(Why::no_answer, "the clipboard's owner sent more than 64 MiB");

TEST(LinuxClipboard, WaylandFirstThenX11)
{
    struct Case {
        const char* name;
        Result wayland;
        std::optional<Result> x11;  // none: must not be asked
        std::expected<FileList, std::string> read;  // the list, or the cause line
    };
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
        ReadBudget budget(CLIPBOARD_READ_TIME, CLIPBOARD_READ_BYTES);
        auto read = read_clipboard_files([&](ReadBudget&) { return c.wayland; },
                                         [&](ReadBudget&) {
                                             ++x11_calls;
                                             return c.x11.value_or(fails(Why::no_server, "unexpected"));
                                         },
                                         "myhost", ":5", budget);
        EXPECT_EQ(x11_calls, c.x11 ? 1 : 0);
        if (c.read) {
            ASSERT_TRUE(read.has_value()) << read.error().cause;
            EXPECT_EQ(*read, *c.read);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().cause, c.read.error());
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
    EXPECT_EQ(quoted_for_cause("wayland-\xC2\x9B" "1"), "\"wayland-\\u{9b}1\"");
}

TEST(LinuxClipboard, HostNameReachesTheDecoding)
{
    ReadBudget budget(CLIPBOARD_READ_TIME, CLIPBOARD_READ_BYTES);
    auto read = read_clipboard_files([](ReadBudget&) { return NO_WAYLAND; },
                                     [](ReadBudget&) {
                                         return Result(SelectionData{"text/uri-list", "file://box/a\r\n"});
                                     },
                                     "box", ":5", budget);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, FileList{"/a"});
}

}  // namespace
}  // namespace tovel
