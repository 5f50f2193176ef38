// The Linux clipboard read: Wayland first, X11 when there is no compositor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux/clipboard.h"

namespace tovel {
namespace {

using Why = SelectionUnavailable::Why;
using Result = std::expected<SelectionData, SelectionUnavailable>;

Result fails(Why why, std::string cause = {}) { return std::unexpected(SelectionUnavailable{why, std::move(cause)}); }

const Result URIS = SelectionData{"text/uri-list", "file:///a\r\nfile:///b%20c\r\n"};
const Result GNOME = SelectionData{"x-special/gnome-copied-files", "copy\nfile:///g"};
const Result NO_WAYLAND = fails(Why::no_server, "WAYLAND_DISPLAY is not set");
const Result NO_DATA_CONTROL = fails(Why::no_server);
const Result NO_DISPLAY = fails(Why::no_server, "DISPLAY is not set");
const Result NO_X_SERVER = fails(Why::no_server, "cannot open the X display \":7\"");
const Result SILENT = fails(Why::no_answer, "the clipboard's owner did not answer within 1 second");
const Result TEXT_ONLY = fails(Why::no_file_list);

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
        {"silent fall-through, then no X server", NO_DATA_CONTROL, NO_DISPLAY,
         std::unexpected("Cannot read the clipboard: DISPLAY is not set")},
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
