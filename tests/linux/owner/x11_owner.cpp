// x11_owner: a stand-in for a file manager's "Copy" on an X server. It owns
// the CLIPBOARD selection and answers TARGETS and the types it was given,
// each with its own bytes, until it loses the selection or gets SIGTERM.
//
//   x11_owner [--gnome FILE] [--mate FILE] [--uri-list FILE] [--text FILE]
//             [--chunk BYTES] [--never-answer] [--stall-after-chunks N]
//
//   --gnome FILE      offer x-special/gnome-copied-files with FILE's bytes
//   --mate FILE       offer x-special/mate-copied-files with FILE's bytes
//   --uri-list FILE   offer text/uri-list with FILE's bytes
//   --text FILE       offer UTF8_STRING with FILE's bytes (only this: a
//                     clipboard that holds text only)
//   --chunk BYTES     data larger than this goes by INCR in pieces of this
//                     size (default 262144, as GTK sends)
//   --never-answer    own the selection but answer no request at all
//   --stall-after-chunks N
//                     in an INCR transfer, send N pieces and then nothing
//                     more (the requestor waits for the next in vain)
//
// TARGETS lists TARGETS, UTF8_STRING, text/uri-list,
// x-special/gnome-copied-files and x-special/mate-copied-files, of those
// given, in that order. A request
// for any other target is refused (property None).
//
// Once it owns the selection it prints "ready" and a line feed on standard
// output. It exits with 0 when another client takes the selection, on
// SIGTERM, and with 2 on a bad command line or when it cannot own the
// selection.
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

volatile std::sig_atomic_t terminated = 0;

void on_term(int) { terminated = 1; }

struct Offer {
    xcb_atom_t atom;
    std::string bytes;
};

struct Transfer {
    const std::string* bytes;
    xcb_atom_t type;
    std::size_t sent = 0;
    int chunks = 0;
    bool done = false;
};

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "x11_owner: %s\n", message.c_str());
    std::exit(2);
}

std::string read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(std::string("cannot read ") + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

xcb_atom_t intern(xcb_connection_t* c, std::string_view name)
{
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                        &std::free);
    if (!reply)
        fail("cannot intern an atom");
    return reply->atom;
}

void notify(xcb_connection_t* c, const xcb_selection_request_event_t& request, xcb_atom_t property)
{
    xcb_selection_notify_event_t event{};
    event.response_type = XCB_SELECTION_NOTIFY;
    event.time = request.time;
    event.requestor = request.requestor;
    event.selection = request.selection;
    event.target = request.target;
    event.property = property;
    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
}

}  // namespace

int main(int argc, char** argv)
{
    std::optional<std::string> gnome, mate, uri_list, text;
    std::size_t chunk = 262144;
    bool never_answer = false;
    int stall_after = -1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                fail("missing value for " + arg);
            return argv[++i];
        };
        if (arg == "--gnome")
            gnome = read_file(value());
        else if (arg == "--mate")
            mate = read_file(value());
        else if (arg == "--uri-list")
            uri_list = read_file(value());
        else if (arg == "--text")
            text = read_file(value());
        else if (arg == "--chunk")
            chunk = std::strtoul(value(), nullptr, 10);
        else if (arg == "--never-answer")
            never_answer = true;
        else if (arg == "--stall-after-chunks")
            stall_after = std::atoi(value());
        else
            fail("unknown argument " + arg);
    }
    if (chunk == 0)
        fail("--chunk must be positive");

    struct sigaction action {};
    action.sa_handler = on_term;
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c))
        fail("cannot open the X display");
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number; ++i)
        xcb_screen_next(&screens);
    xcb_screen_t* screen = screens.data;

    xcb_atom_t clipboard = intern(c, "CLIPBOARD");
    xcb_atom_t targets = intern(c, "TARGETS");
    xcb_atom_t incr = intern(c, "INCR");
    std::vector<Offer> offers;
    if (text)
        offers.push_back({intern(c, "UTF8_STRING"), *text});
    if (uri_list)
        offers.push_back({intern(c, "text/uri-list"), *uri_list});
    if (gnome)
        offers.push_back({intern(c, "x-special/gnome-copied-files"), *gnome});
    if (mate)
        offers.push_back({intern(c, "x-special/mate-copied-files"), *mate});

    xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    auto owner_cookie = xcb_get_selection_owner(c, clipboard);
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, owner_cookie, nullptr), &std::free);
    if (!owner || owner->owner != window)
        fail("cannot own the CLIPBOARD selection");
    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    // INCR transfers under way, by requestor window and property.
    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers;
    auto send_piece = [&](xcb_window_t requestor, xcb_atom_t property, Transfer& t) {
        std::size_t n = std::min(chunk, t.bytes->size() - t.sent);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, t.type, 8,
                            static_cast<std::uint32_t>(n), t.bytes->data() + t.sent);
        t.sent += n;
        ++t.chunks;
        t.done = n == 0;
    };

    while (!terminated) {
        xcb_flush(c);
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        if (::poll(&p, 1, 100) < 0 && errno != EINTR)
            fail("poll failed");
        while (auto* raw = xcb_poll_for_event(c)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
            switch (event->response_type & 0x7F) {
            case XCB_SELECTION_CLEAR:
                return 0;
            case XCB_SELECTION_REQUEST: {
                auto& request = *reinterpret_cast<xcb_selection_request_event_t*>(event.get());
                if (never_answer)
                    break;
                xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
                if (request.target == targets) {
                    std::vector<xcb_atom_t> list{targets};
                    for (const Offer& o : offers)
                        list.push_back(o.atom);
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                        static_cast<std::uint32_t>(list.size()), list.data());
                    notify(c, request, property);
                    break;
                }
                auto offer = std::ranges::find(offers, request.target, &Offer::atom);
                if (offer == offers.end()) {
                    notify(c, request, XCB_ATOM_NONE);
                    break;
                }
                if (offer->bytes.size() <= chunk) {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, offer->atom, 8,
                                        static_cast<std::uint32_t>(offer->bytes.size()), offer->bytes.data());
                    notify(c, request, property);
                    break;
                }
                // Too large for one piece: announce INCR with the size, and
                // send each piece when the requestor has deleted the last.
                std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &events);
                std::uint32_t size = static_cast<std::uint32_t>(offer->bytes.size());
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, incr, 32, 1, &size);
                notify(c, request, property);
                transfers[{request.requestor, property}] = Transfer{&offer->bytes, offer->atom};
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                auto& change = *reinterpret_cast<xcb_property_notify_event_t*>(event.get());
                if (change.state != XCB_PROPERTY_DELETE)
                    break;
                auto t = transfers.find({change.window, change.atom});
                if (t == transfers.end())
                    break;
                if (t->second.done) {
                    transfers.erase(t);
                    break;
                }
                if (stall_after >= 0 && t->second.chunks >= stall_after)
                    break;
                send_piece(change.window, change.atom, t->second);
                break;
            }
            default:
                break;
            }
        }
        if (xcb_connection_has_error(c))
            return 0;
    }
    xcb_disconnect(c);
    return 0;
}
