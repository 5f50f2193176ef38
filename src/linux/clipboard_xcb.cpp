// The CLIPBOARD selection of an X server, read through libxcb: its TARGETS,
// then the file-list type it offers, in one piece or in INCR chunks.
#include <poll.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/clipboard.h"

namespace tovel {
namespace {

using Clock = std::chrono::steady_clock;
using Why = SelectionUnavailable::Why;

constexpr std::string_view NO_ANSWER = "the clipboard's owner did not answer within 1 second";
// The property is read in pieces of this many 32-bit units (1 MiB).
constexpr std::uint32_t PROPERTY_PIECE = 262144;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XConnection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// A window of ours that is never mapped: the selection's owner writes its
// answers into this window's properties.
class XWindow {
public:
    XWindow(xcb_connection_t* connection, xcb_window_t id) : connection_(connection), id_(id) {}
    XWindow(XWindow&& other) noexcept : connection_(other.connection_), id_(std::exchange(other.id_, 0)) {}
    XWindow(const XWindow&) = delete;
    XWindow& operator=(const XWindow&) = delete;
    XWindow& operator=(XWindow&&) = delete;
    ~XWindow()
    {
        if (id_ != 0)
            xcb_destroy_window(connection_, id_);
    }
    xcb_window_t get() const { return id_; }

private:
    xcb_connection_t* connection_;
    xcb_window_t id_;
};

std::unexpected<SelectionUnavailable> unavailable(Why why, std::string cause = {})
{
    return std::unexpected(SelectionUnavailable{why, std::move(cause)});
}

// poll() on the connection until it is readable or the deadline passes.
[[nodiscard]] bool wait_readable(int fd, Clock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        int error = errno;
        if (ready > 0)
            return true;
        if (ready < 0 && error != EINTR)
            return false;
    }
}

struct Atoms {
    xcb_atom_t clipboard, targets, incr, property, gnome, mate, uri_list;
};

class SelectionTransfer {
public:
    SelectionTransfer(xcb_connection_t* c, XWindow window, Atoms atoms, std::string display)
        : c_(c), window_(std::move(window)), atoms_(atoms), display_(std::move(display))
    {
    }

    // The owner's answer for a target: its bytes, or none when it refused.
    std::expected<std::optional<std::string>, SelectionUnavailable> convert(xcb_atom_t target)
    {
        xcb_convert_selection(c_, window_.get(), atoms_.clipboard, target, atoms_.property, XCB_CURRENT_TIME);
        auto notify = wait_for([&](const xcb_generic_event_t* e) {
            if ((e->response_type & 0x7F) != XCB_SELECTION_NOTIFY)
                return false;
            auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
            return n->requestor == window_.get() && n->selection == atoms_.clipboard && n->target == target;
        });
        if (!notify)
            return std::unexpected(notify.error());
        auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(notify->get());
        // No owner, or an owner that cannot give this target.
        if (n->property == XCB_ATOM_NONE)
            return std::optional<std::string>();

        std::string bytes;
        auto type = read_property(bytes);
        if (!type)
            return std::unexpected(type.error());
        if (*type != atoms_.incr)
            return std::optional<std::string>(std::move(bytes));

        // INCR: the owner sends the data in pieces, each once the last was
        // taken (the property deleted), and ends with an empty one. The
        // window has selected PropertyChange since it was made, so no new
        // piece can be missed.
        std::string data;
        for (;;) {
            auto piece = wait_for([&](const xcb_generic_event_t* e) {
                if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
                    return false;
                auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
                return p->window == window_.get() && p->atom == atoms_.property &&
                       p->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!piece)
                return std::unexpected(piece.error());
            std::string chunk;
            if (auto t = read_property(chunk); !t)
                return std::unexpected(t.error());
            if (chunk.empty())
                return std::optional<std::string>(std::move(data));
            data += chunk;
        }
    }

private:
    std::unexpected<SelectionUnavailable> connection_lost() const
    {
        return unavailable(Why::no_server, "lost the connection to the X display \"" + display_ + "\"");
    }

    // The first event that matches, within CLIPBOARD_WAIT; others are dropped.
    template <class Match>
    std::expected<XcbReply<xcb_generic_event_t>, SelectionUnavailable> wait_for(Match match)
    {
        auto deadline = Clock::now() + CLIPBOARD_WAIT;
        xcb_flush(c_);
        for (;;) {
            while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c_)}) {
                if (match(event.get()))
                    return event;
            }
            if (xcb_connection_has_error(c_))
                return connection_lost();
            if (!wait_readable(xcb_get_file_descriptor(c_), deadline))
                return unavailable(Why::no_answer, std::string(NO_ANSWER));
        }
    }

    // The whole property, read in pieces and then deleted; gives its type.
    std::expected<xcb_atom_t, SelectionUnavailable> read_property(std::string& bytes)
    {
        std::uint32_t offset = 0;
        xcb_atom_t type = XCB_ATOM_NONE;
        for (;;) {
            auto cookie = xcb_get_property(c_, 0, window_.get(), atoms_.property, XCB_GET_PROPERTY_TYPE_ANY,
                                           offset, PROPERTY_PIECE);
            XcbReply<xcb_get_property_reply_t> reply{xcb_get_property_reply(c_, cookie, nullptr)};
            if (!reply)
                return connection_lost();
            type = reply->type;
            int length = xcb_get_property_value_length(reply.get());
            bytes.append(static_cast<const char*>(xcb_get_property_value(reply.get())),
                         static_cast<std::size_t>(length));
            if (reply->bytes_after == 0 || length == 0)
                break;
            offset += static_cast<std::uint32_t>(length) / 4;
        }
        xcb_delete_property(c_, window_.get(), atoms_.property);
        xcb_flush(c_);
        return type;
    }

    xcb_connection_t* c_;
    XWindow window_;
    Atoms atoms_;
    std::string display_;
};

}  // namespace

std::expected<SelectionData, SelectionUnavailable> read_x11_selection(ReadBudget&)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return unavailable(Why::no_server, "DISPLAY is not set");

    int screen_number = 0;
    XConnection connection{xcb_connect(display, &screen_number)};
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c))
        return unavailable(Why::no_server, std::string("cannot open the X display \"") + display + "\"");

    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return unavailable(Why::no_server, std::string("cannot open the X display \"") + display + "\"");

    // All names in one round trip.
    static constexpr std::string_view names[] = {"CLIPBOARD",         "TARGETS",         "INCR",    "TOVEL_CLIPBOARD",
                                                 GNOME_COPIED_FILES, MATE_COPIED_FILES, URI_LIST};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i)
        cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());

    xcb_window_t id = xcb_generate_id(c);
    std::uint32_t event_mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screens.data->root_visual, XCB_CW_EVENT_MASK, &event_mask);
    XWindow window(c, id);

    xcb_atom_t atoms[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i) {
        XcbReply<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(c, cookies[i], nullptr)};
        if (!reply)
            return unavailable(Why::no_server, std::string("lost the connection to the X display \"") + display + "\"");
        atoms[i] = reply->atom;
    }
    Atoms a{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6]};
    SelectionTransfer reader(c, std::move(window), a, display);

    auto targets = reader.convert(a.targets);
    if (!targets)
        return std::unexpected(targets.error());
    if (!*targets)
        return unavailable(Why::no_file_list);

    // Only the types that could be taken are named; the others need no
    // round trip to learn their names.
    std::vector<std::string> offered;
    const std::string& list = **targets;
    for (std::size_t at = 0; at + 4 <= list.size(); at += 4) {
        xcb_atom_t atom;
        std::memcpy(&atom, list.data() + at, 4);
        if (atom == a.gnome)
            offered.emplace_back(GNOME_COPIED_FILES);
        else if (atom == a.mate)
            offered.emplace_back(MATE_COPIED_FILES);
        else if (atom == a.uri_list)
            offered.emplace_back(URI_LIST);
    }
    std::optional<std::string_view> type = choose_file_list_type(offered);
    if (!type)
        return unavailable(Why::no_file_list);

    auto bytes = reader.convert(*type == GNOME_COPIED_FILES ? a.gnome : *type == MATE_COPIED_FILES ? a.mate : a.uri_list);
    if (!bytes)
        return std::unexpected(bytes.error());
    if (!*bytes)
        return unavailable(Why::no_file_list);
    return SelectionData{std::string(*type), std::move(**bytes)};
}

}  // namespace tovel
