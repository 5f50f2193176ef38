// The least a run of tovel must do when the clipboard holds only text: load
// libxcb, connect to the X server, ask the CLIPBOARD's owner for its TARGETS
// and take the answer. bench/run-linux compares tovel's start-up with this.
// Exits 0 when the owner answered with at least one target, 1 otherwise.
#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct Freer {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, Freer>;

xcb_intern_atom_cookie_t ask_atom(xcb_connection_t* connection, std::string_view name)
{
    return xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
}

xcb_atom_t atom(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie)
{
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The owner's SelectionNotify, or nothing when none came within a second
// (the wait tovel allows).
Reply<xcb_selection_notify_event_t> wait_for_notify(xcb_connection_t* connection)
{
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY)
                return Reply<xcb_selection_notify_event_t>(reinterpret_cast<xcb_selection_notify_event_t*>(event));
            std::free(event);
        }
        if (xcb_connection_has_error(connection))
            return nullptr;
        pollfd ready{xcb_get_file_descriptor(connection), POLLIN, 0};
        if (poll(&ready, 1, 1000) <= 0)
            return nullptr;
    }
}

}  // namespace

int main()
{
    int screen_number = 0;
    Connection connection(xcb_connect(nullptr, &screen_number));
    if (xcb_connection_has_error(connection.get()))
        return 1;
    xcb_connection_t* c = connection.get();
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return 1;

    auto clipboard_cookie = ask_atom(c, "CLIPBOARD");
    auto targets_cookie = ask_atom(c, "TARGETS");
    auto property_cookie = ask_atom(c, "BENCH_TARGETS");
    xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screens.data->root_visual, 0, nullptr);
    xcb_atom_t clipboard = atom(c, clipboard_cookie);
    xcb_atom_t targets = atom(c, targets_cookie);
    xcb_atom_t property = atom(c, property_cookie);
    xcb_convert_selection(c, window, clipboard, targets, property, XCB_CURRENT_TIME);
    xcb_flush(c);

    auto notify = wait_for_notify(c);
    if (!notify || notify->property == XCB_ATOM_NONE)
        return 1;
    Reply<xcb_get_property_reply_t> answer(
        xcb_get_property_reply(c, xcb_get_property(c, 1, window, property, XCB_ATOM_ATOM, 0, 1 << 16), nullptr));
    return answer && xcb_get_property_value_length(answer.get()) > 0 ? 0 : 1;
}
