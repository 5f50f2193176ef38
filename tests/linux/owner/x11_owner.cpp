// x11_owner: a stand-in for a file manager's "Copy" on an X server. It owns
// the CLIPBOARD selection and answers TARGETS and the types it was given,
// each with its own bytes, until it loses the selection or gets SIGTERM.
//
//   x11_owner [--gnome FILE] [--mate FILE] [--uri-list FILE] [--text FILE]
//             [--chunk BYTES] [--one-property] [--never-answer]
//             [--stall-after-chunks N] [--interval MS] [--endless]
//             [--endless-targets] [--refuse-uri-list]
//
//   --gnome FILE      offer x-special/gnome-copied-files with FILE's bytes
//   --mate FILE       offer x-special/mate-copied-files with FILE's bytes
//   --uri-list FILE   offer text/uri-list with FILE's bytes
//   --text FILE       offer UTF8_STRING with FILE's bytes (only this: a
//                     clipboard that holds text only)
//   --chunk BYTES     data larger than this goes by INCR in pieces of this
//                     size (default 262144, as GTK sends)
//   --one-property    never INCR: data of any size goes in one property,
//                     in as many appends as the server's largest request
//                     needs, before the requestor is told (as Qt sends);
//                     prints "one property: N bytes in K requests"
//   --never-answer    own the selection but answer no request at all
//   --stall-after-chunks N
//                     in an INCR transfer, send N pieces and then nothing
//                     more (the requestor waits for the next in vain)
//   --interval MS     in an INCR transfer, wait MS after each piece was
//                     taken before sending the next
//   --endless         an INCR transfer never ends: after the last piece
//                     of the data it starts over
//   --endless-targets answer TARGETS by an INCR transfer that never ends,
//                     its list repeated to fill each piece
//   --refuse-uri-list list text/uri-list in TARGETS, but refuse every
//                     request for it (property None)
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
#include <chrono>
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
    bool refused = false;
};

using Clock = std::chrono::steady_clock;

struct Transfer {
    std::string bytes;
    xcb_atom_t type = XCB_ATOM_NONE;
    bool endless = false;
    std::size_t sent = 0;
    int chunks = 0;
    bool done = false;
    std::optional<Clock::time_point> due;  // when the next piece goes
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
    bool never_answer = false, one_property = false, endless = false, endless_targets = false, refuse_uri_list = false;
    int stall_after = -1;
    std::chrono::milliseconds interval{0};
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
        else if (arg == "--one-property")
            one_property = true;
        else if (arg == "--endless")
            endless = true;
        else if (arg == "--endless-targets")
            endless_targets = true;
        else if (arg == "--refuse-uri-list")
            refuse_uri_list = true;
        else if (arg == "--interval")
            interval = std::chrono::milliseconds(std::atoi(value()));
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
    if (uri_list || refuse_uri_list)
        offers.push_back({intern(c, "text/uri-list"), uri_list.value_or(""), refuse_uri_list});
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
        if (t.endless && t.sent == t.bytes.size())
            t.sent = 0;
        std::size_t n = std::min(chunk, t.bytes.size() - t.sent);
        std::uint8_t format = t.type == XCB_ATOM_ATOM ? 32 : 8;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, t.type, format,
                            static_cast<std::uint32_t>(n / (format / 8)), t.bytes.data() + t.sent);
        t.sent += n;
        ++t.chunks;
        t.done = n == 0;
    };
    // Announces INCR with the size; each piece follows once the requestor
    // has deleted the last.
    auto start_incr = [&](const xcb_selection_request_event_t& request, xcb_atom_t property, std::string bytes,
                          xcb_atom_t type, bool never_ends) {
        std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &events);
        std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, incr, 32, 1, &size);
        notify(c, request, property);
        Transfer& t = transfers[{request.requestor, property}];
        t = Transfer{};
        t.bytes = std::move(bytes);
        t.type = type;
        t.endless = never_ends;
    };
    // The largest ChangeProperty's data: the request's header takes 24
    // bytes, and 4 more when it is a big request.
    const std::size_t largest_data = std::size_t{xcb_get_maximum_request_length(c)} * 4 - 28;

    while (!terminated) {
        // Pieces whose time has come.
        int timeout = 100;
        for (auto& [key, t] : transfers) {
            if (!t.due)
                continue;
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*t.due - Clock::now()).count();
            if (left <= 0) {
                t.due.reset();
                send_piece(key.first, key.second, t);
            } else {
                timeout = std::min(timeout, static_cast<int>(left));
            }
        }
        xcb_flush(c);
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        if (::poll(&p, 1, timeout) < 0 && errno != EINTR)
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
                    if (endless_targets) {
                        std::string bytes;
                        while (bytes.size() + list.size() * 4 <= chunk)
                            bytes.append(reinterpret_cast<const char*>(list.data()), list.size() * 4);
                        start_incr(request, property, std::move(bytes), XCB_ATOM_ATOM, true);
                        break;
                    }
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                        static_cast<std::uint32_t>(list.size()), list.data());
                    notify(c, request, property);
                    break;
                }
                auto offer = std::ranges::find(offers, request.target, &Offer::atom);
                if (offer == offers.end() || offer->refused) {
                    notify(c, request, XCB_ATOM_NONE);
                    break;
                }
                if (one_property) {
                    const std::string& bytes = offer->bytes;
                    std::size_t requests = 0;
                    for (std::size_t at = 0; at < bytes.size() || requests == 0; at += largest_data, ++requests) {
                        std::size_t n = std::min(largest_data, bytes.size() - at);
                        xcb_change_property(c, requests == 0 ? XCB_PROP_MODE_REPLACE : XCB_PROP_MODE_APPEND,
                                            request.requestor, property, offer->atom, 8,
                                            static_cast<std::uint32_t>(n), bytes.data() + at);
                    }
                    notify(c, request, property);
                    std::printf("one property: %zu bytes in %zu requests\n", bytes.size(), requests);
                    std::fflush(stdout);
                    break;
                }
                if (offer->bytes.size() <= chunk && !endless) {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, offer->atom, 8,
                                        static_cast<std::uint32_t>(offer->bytes.size()), offer->bytes.data());
                    notify(c, request, property);
                    break;
                }
                // Too large for one piece (or never to end): by INCR.
                start_incr(request, property, offer->bytes, offer->atom, endless);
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
                if (interval.count() > 0)
                    t->second.due = Clock::now() + interval;
                else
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
