// The selection of a Wayland compositor, read through a data-control
// protocol: a terminal program has no surface and no keyboard focus, so the
// core wl_data_device would never give it a selection. Two protocols serve:
// the standard ext_data_control_v1 and the wlroots one it grew from (KWin
// 6.5 and later offer only the first, older wlroots compositors only the
// second). Their requests and events are the same under other names, so
// the reader is written once, over a traits struct for each. Built into the
// module libtovel-wayland.so, whose one exported symbol is the entry below.
//
// Every wait is bounded by the read's budget. libwayland's connect and
// wl_display_roundtrip block for ever on a compositor that accepts the
// connection and never answers, so the socket is connected here with a
// timeout, and each round trip is a sync request followed by prepare_read /
// poll / read_events under a deadline.
#include "linux/clipboard.h"
#include "linux/clipboard_wayland.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <wayland-client.h>

#include "ext-data-control-v1-client-protocol.h"
#include "linux/stream_read.h"
#include "linux/unique_fd.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace tovel {
namespace {

using Clock = ReadBudget::Clock;
using Why = SelectionUnavailable::Why;
using Result = std::expected<SelectionData, SelectionUnavailable>;

constexpr std::string_view NO_ANSWER_CAUSE = "the clipboard's owner did not answer within 1 second";
constexpr std::string_view NO_DATA_CONTROL_CAUSE = "the Wayland compositor offers no data-control protocol";
constexpr std::string_view NO_SEAT_CAUSE = "the Wayland compositor offers no seat";
constexpr std::string_view UNREADABLE_CAUSE = "the clipboard owner's data could not be read";

Result unavailable(Why why, std::string cause = {})
{
    return std::unexpected(SelectionUnavailable{why, std::move(cause)});
}

// Owners for the display and for each protocol object: a proxy is
// destroyed (with its destroy request, where the interface has one) before
// the display is disconnected, by declaring the display first.
struct DisplayDisconnect {
    void operator()(wl_display* display) const noexcept { wl_display_disconnect(display); }
};
using WaylandDisplay = std::unique_ptr<wl_display, DisplayDisconnect>;

template <auto Destroy>
struct ProxyDestroy {
    template <class T>
    void operator()(T* proxy) const noexcept
    {
        Destroy(proxy);
    }
};
template <class T, auto Destroy>
using WaylandObject = std::unique_ptr<T, ProxyDestroy<Destroy>>;

using Registry = WaylandObject<wl_registry, wl_registry_destroy>;
using Callback = WaylandObject<wl_callback, wl_callback_destroy>;
using Seat = WaylandObject<wl_seat, wl_seat_destroy>;

// What the reader uses of one data-control protocol, by the prefix of its
// names: the generated types, listeners and requests.
#define TOVEL_DATA_CONTROL_TRAITS(Traits, prefix)                                    \
    struct Traits {                                                                  \
        using Manager = prefix##_manager_v1;                                         \
        using Device = prefix##_device_v1;                                           \
        using Offer = prefix##_offer_v1;                                             \
        using DeviceListener = prefix##_device_v1_listener;                          \
        using OfferListener = prefix##_offer_v1_listener;                            \
        static constexpr const wl_interface* manager_interface = &prefix##_manager_v1_interface; \
        static constexpr auto destroy_manager = prefix##_manager_v1_destroy;         \
        static constexpr auto get_data_device = prefix##_manager_v1_get_data_device; \
        static constexpr auto add_device_listener = prefix##_device_v1_add_listener; \
        static constexpr auto destroy_device = prefix##_device_v1_destroy;           \
        static constexpr auto add_offer_listener = prefix##_offer_v1_add_listener;   \
        static constexpr auto receive = prefix##_offer_v1_receive;                   \
        static constexpr auto destroy_offer = prefix##_offer_v1_destroy;             \
    }

TOVEL_DATA_CONTROL_TRAITS(ExtDataControl, ext_data_control);
TOVEL_DATA_CONTROL_TRAITS(WlrDataControl, zwlr_data_control);
#undef TOVEL_DATA_CONTROL_TRAITS

template <class F>
auto retry_on_eintr(F call)
{
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
    }
}

// libwayland writes its own diagnostics to standard error by default; the
// reader's result says what went wrong, in the program's words.
void quiet_log(const char*, va_list) {}

enum class Connect { connected, timed_out, failed };

// Connects to the compositor's socket as libwayland would (WAYLAND_DISPLAY,
// an absolute path or a name under XDG_RUNTIME_DIR), but waits at most
// `wait`: a Unix socket's connect blocks while the listener's backlog is
// full, for as long as the socket's send timeout allows.
std::pair<Connect, WaylandDisplay> connect_display(const char* name, const std::string& handed,
                                                   std::chrono::milliseconds wait)
{
    // A compositor that started this program hands it a connected socket,
    // by its number. Taken only when that descriptor is a socket: any
    // other (the terminal's, say) would be sent the protocol's bytes.
    if (!handed.empty()) {
        int fd = -1;
        const auto [end, error] = std::from_chars(handed.data(), handed.data() + handed.size(), fd);
        struct stat status {};
        if (error != std::errc() || end != handed.data() + handed.size() || fd < 0 || fstat(fd, &status) != 0 ||
            !S_ISSOCK(status.st_mode)) {
            return {Connect::failed, nullptr};
        }
        // As libwayland takes it: no child inherits it, and nothing later
        // in this process takes it again.
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        unsetenv("WAYLAND_SOCKET");
        WaylandDisplay display{wl_display_connect_to_fd(fd)};
        return {display ? Connect::connected : Connect::failed, std::move(display)};
    }
    std::string path;
    if (name[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || *runtime == '\0') {
            return {Connect::failed, nullptr};
        }
        path.append(runtime).append("/");
    }
    path.append(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return {Connect::failed, nullptr};
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || wait <= std::chrono::milliseconds::zero()) {
        return {wait <= std::chrono::milliseconds::zero() ? Connect::timed_out : Connect::failed, nullptr};
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const timeval timeout{static_cast<time_t>(seconds.count()),
                          static_cast<suseconds_t>((wait - seconds).count() * 1000)};
    // libwayland sends and receives with MSG_DONTWAIT: the timeout serves
    // the connect alone.
    if (setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
        return {Connect::failed, nullptr};
    }
    // A connect that a signal interrupts has not connected; it is made again.
    const int connected = retry_on_eintr([&] {
        return connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    });
    const int connect_error = errno;
    if (connected != 0) {
        return {connect_error == EAGAIN ? Connect::timed_out : Connect::failed, nullptr};
    }
    // libwayland owns the descriptor from here, also when it fails.
    WaylandDisplay display{wl_display_connect_to_fd(fd.release())};
    return {display ? Connect::connected : Connect::failed, std::move(display)};
}

enum class Wait { done, timed_out, failed };

// Sends what is queued and dispatches events until done() holds, until the
// deadline.
template <class Done>
Wait dispatch_until(wl_display* display, const Done& done, const ReadBudget& budget, Clock::time_point deadline)
{
    const int fd = wl_display_get_fd(display);
    while (!done()) {
        if (wl_display_prepare_read(display) != 0) {
            // Events already queued: dispatch them before reading more.
            if (wl_display_dispatch_pending(display) < 0) {
                return Wait::failed;
            }
            continue;
        }
        short events = POLLIN;
        if (wl_display_flush(display) < 0) {
            if (errno != EAGAIN) {
                wl_display_cancel_read(display);
                return Wait::failed;
            }
            events |= POLLOUT;
        }
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, static_cast<int>(budget.wait_until(deadline).count()));
        const int poll_error = errno;
        if (ready <= 0) {
            wl_display_cancel_read(display);
            if (ready < 0 && poll_error == EINTR) {
                continue;
            }
            return ready == 0 ? Wait::timed_out : Wait::failed;
        }
        if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (wl_display_read_events(display) < 0) {
                return Wait::failed;
            }
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0) {
            return Wait::failed;
        }
        // A compositor that keeps sending never lets poll time out.
        if (!done() && budget.wait_until(deadline) == std::chrono::milliseconds::zero()) {
            return Wait::timed_out;
        }
    }
    return Wait::done;
}

// One bounded round trip: everything the compositor sends in answer to the
// requests made so far has been dispatched when it returns done. A
// listener that has seen enough ends it early by setting `stop`.
Wait round_trip(wl_display* display, const ReadBudget& budget, const bool& stop = false)
{
    static constexpr wl_callback_listener listener{
        .done = [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
    };
    bool answered = false;
    Callback callback{wl_display_sync(display)};
    if (!callback) {
        return Wait::failed;
    }
    wl_callback_add_listener(callback.get(), &listener, &answered);
    return dispatch_until(
        display, [&] { return answered || stop; }, budget, budget.deadline_for(CLIPBOARD_WAIT));
}

// Sends the queued requests, waiting for room in the socket until the
// deadline.
Wait flush(wl_display* display, const ReadBudget& budget)
{
    const auto deadline = budget.deadline_for(CLIPBOARD_WAIT);
    for (;;) {
        if (wl_display_flush(display) >= 0) {
            return Wait::done;
        }
        if (errno != EAGAIN) {
            return Wait::failed;
        }
        pollfd entry{wl_display_get_fd(display), POLLOUT, 0};
        const int ready = poll(&entry, 1, static_cast<int>(budget.wait_until(deadline).count()));
        const int poll_error = errno;
        if (ready == 0) {
            return Wait::timed_out;
        }
        if (ready < 0 && poll_error != EINTR) {
            return Wait::failed;
        }
    }
}

struct Globals {
    std::uint32_t seat = 0;
    std::uint32_t ext_manager = 0;
    std::uint32_t wlr_manager = 0;
};

constexpr wl_registry_listener REGISTRY_LISTENER{
    .global =
        [](void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t) {
            auto& globals = *static_cast<Globals*>(data);
            const std::string_view found = interface;
            if (found == wl_seat_interface.name && globals.seat == 0) {
                globals.seat = name;  // the first seat: a console session has one
            } else if (found == ExtDataControl::manager_interface->name) {
                globals.ext_manager = name;
            } else if (found == WlrDataControl::manager_interface->name) {
                globals.wlr_manager = name;
            }
        },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

// What the compositor announces on the data device, kept in bounded memory
// however much it announces: the offer just introduced, the clipboard's
// offer, and for each only the file-list types among those it offers (at
// most one of each). Other offers (the primary selection's, replaced ones)
// are destroyed at once. Every type's name is charged to the budget until
// the offer has been looked through.
template <class P>
struct Announced {
    using Offer = WaylandObject<typename P::Offer, P::destroy_offer>;
    struct Offered {
        Offer offer;
        std::vector<std::string> file_list_types;
    };

    explicit Announced(ReadBudget& budget) : budget(budget) {}

    ReadBudget& budget;
    Offered introduced;
    Offered selection;
    // Ends the wait: the budget is spent, or an allocation failed (no
    // exception may unwind through libwayland's dispatch: it is thrown
    // after it).
    bool stop = false;
    bool out_of_memory = false;
    std::size_t charged = 0;

    static constexpr typename P::OfferListener OFFER_LISTENER{
        .offer =
            [](void* data, typename P::Offer* offer, const char* type) {
                auto& self = *static_cast<Announced*>(data);
                if (self.stop || offer != self.introduced.offer.get()) {
                    return;
                }
                const std::string_view name = type;
                if (!self.budget.charge(name.size())) {
                    self.stop = true;
                    return;
                }
                self.charged += name.size();
                try {
                    std::string candidate(name);
                    auto& kept = self.introduced.file_list_types;
                    if (choose_file_list_type(std::span(&candidate, 1)) &&
                        std::ranges::find(kept, candidate) == kept.end()) {
                        kept.push_back(std::move(candidate));
                    }
                } catch (const std::bad_alloc&) {
                    self.out_of_memory = self.stop = true;
                }
            },
    };

    static constexpr typename P::DeviceListener DEVICE_LISTENER{
        .data_offer =
            [](void* data, typename P::Device*, typename P::Offer* offer) {
                auto& self = *static_cast<Announced*>(data);
                self.introduced = Offered{Offer{offer}, {}};
                P::add_offer_listener(offer, &OFFER_LISTENER, &self);
            },
        .selection =
            [](void* data, typename P::Device*, typename P::Offer* offer) {
                auto& self = *static_cast<Announced*>(data);
                if (offer != nullptr && offer == self.introduced.offer.get()) {
                    self.selection = std::move(self.introduced);
                    self.introduced = Offered{};
                } else {
                    self.selection = Offered{};  // cleared (or an offer never introduced)
                }
            },
        .finished = [](void*, typename P::Device*) {},
        // The primary selection (middle-click) is not the clipboard.
        .primary_selection =
            [](void* data, typename P::Device*, typename P::Offer* offer) {
                auto& self = *static_cast<Announced*>(data);
                if (offer != nullptr && offer == self.introduced.offer.get()) {
                    self.introduced = Offered{};
                }
            },
    };
};

[[nodiscard]] std::expected<std::pair<UniqueFd, UniqueFd>, int> make_pipe()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return std::unexpected(errno);
    }
    return std::pair{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// The pipe's end of the owner's data, for read_stream_to_end.
StreamCalls pipe_calls(int fd)
{
    return StreamCalls{
        .wait = [fd](std::chrono::milliseconds wait) -> std::expected<bool, int> {
            const auto deadline = Clock::now() + wait;
            for (;;) {
                pollfd entry{fd, POLLIN, 0};
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                const int ready = poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
                const int error = errno;
                if (ready >= 0) {
                    return ready > 0;
                }
                if (error != EINTR) {
                    return std::unexpected(error);
                }
            }
        },
        .read = [fd](std::span<char> into) -> std::expected<std::size_t, int> {
            const ssize_t got = retry_on_eintr([&] { return read(fd, into.data(), into.size()); });
            const int error = errno;
            if (got < 0) {
                return std::unexpected(error);
            }
            return static_cast<std::size_t>(got);
        },
    };
}

// A wait that timed out: the whole read's time, or this one answer's.
Result timed_out(const ReadBudget& budget, std::string_view cause)
{
    return unavailable(Why::no_answer, std::string(budget.expired() ? TOO_SLOW_CAUSE : cause));
}

// The clipboard through protocol P, whose manager is the global
// `manager_name`.
template <class P>
Result read_selection(wl_display* display, wl_registry* registry, std::uint32_t seat_name,
                      std::uint32_t manager_name, const std::string& compositor, ReadBudget& budget)
{
    using Manager = WaylandObject<typename P::Manager, P::destroy_manager>;
    using Device = WaylandObject<typename P::Device, P::destroy_device>;
    const std::string silent = "the Wayland compositor " + compositor + " did not answer within 1 second";
    const auto lost = [&] {
        return unavailable(Why::no_answer, "lost the connection to the Wayland compositor " + compositor);
    };

    Seat seat{static_cast<wl_seat*>(wl_registry_bind(registry, seat_name, &wl_seat_interface, 1))};
    Manager manager{static_cast<typename P::Manager*>(
        wl_registry_bind(registry, manager_name, P::manager_interface, 1))};
    if (!seat || !manager) {
        return lost();
    }
    Device device{P::get_data_device(manager.get(), seat.get())};
    if (!device) {
        return lost();
    }
    Announced<P> announced(budget);
    P::add_device_listener(device.get(), &Announced<P>::DEVICE_LISTENER, &announced);
    // The compositor announces the current selection as soon as the device
    // exists.
    switch (round_trip(display, budget, announced.stop)) {
    case Wait::done: break;
    case Wait::timed_out: return timed_out(budget, silent);
    case Wait::failed: return lost();
    }
    if (announced.out_of_memory) {
        throw std::bad_alloc();
    }
    if (announced.stop) {
        return unavailable(Why::no_answer, std::string(TOO_MUCH_DATA_CAUSE));
    }
    budget.release(announced.charged);
    if (!announced.selection.offer) {
        return unavailable(Why::no_file_list);
    }
    // Each type on a pipe of its own: an owner that has nothing for one
    // closes its end at once.
    const auto ask = [&](std::string_view type) -> TypeAnswer {
        const auto failed = [](Result result) { return std::unexpected(std::move(result.error())); };
        auto ends = make_pipe();
        if (!ends) {
            return failed(unavailable(Why::no_answer, std::string(UNREADABLE_CAUSE)));
        }
        auto& [read_end, write_end] = *ends;
        const std::string name(type);
        P::receive(announced.selection.offer.get(), name.c_str(), write_end.get());
        // The request carries a duplicate of the write end; ours must be
        // closed now, or the pipe would never reach its end.
        switch (flush(display, budget)) {
        case Wait::done: break;
        case Wait::timed_out: return failed(timed_out(budget, silent));
        case Wait::failed: return failed(lost());
        }
        write_end = UniqueFd();

        std::string bytes;
        switch (read_stream_to_end(pipe_calls(read_end.get()), budget, CLIPBOARD_WAIT, bytes)) {
        case StreamEnd::done: return bytes;
        case StreamEnd::stalled: return failed(unavailable(Why::no_answer, std::string(NO_ANSWER_CAUSE)));
        case StreamEnd::too_slow: return failed(unavailable(Why::no_answer, std::string(TOO_SLOW_CAUSE)));
        case StreamEnd::too_much: return failed(unavailable(Why::no_answer, std::string(TOO_MUCH_DATA_CAUSE)));
        case StreamEnd::failed: break;
        }
        return failed(unavailable(Why::no_answer, std::string(UNREADABLE_CAUSE)));
    };
    return take_file_list(announced.selection.file_list_types, ask);
}

Result read_compositor_selection(const char* name, ReadBudget& budget)
{
    const char* socket_variable = std::getenv("WAYLAND_SOCKET");
    const std::string handed = socket_variable != nullptr ? socket_variable : "";
    const std::string compositor =
        handed.empty() ? quoted_for_cause(name) : "of WAYLAND_SOCKET " + quoted_for_cause(handed);
    // Until the compositor has answered once, it is as good as none: X11
    // is asked next.
    const auto unreachable = [&] {
        return unavailable(Why::no_server, "cannot connect to the Wayland compositor " + compositor);
    };
    const auto silent = [&] {
        if (budget.expired()) {
            return unavailable(Why::no_answer, std::string(TOO_SLOW_CAUSE));
        }
        return unavailable(Why::no_server, "the Wayland compositor " + compositor + " did not answer within 1 second");
    };

    wl_log_set_handler_client(quiet_log);
    auto [connected, display] = connect_display(name, handed, budget.wait_for(CLIPBOARD_WAIT));
    switch (connected) {
    case Connect::connected: break;
    case Connect::timed_out: return silent();
    case Connect::failed: return unreachable();
    }

    Globals globals;
    Registry registry{wl_display_get_registry(display.get())};
    if (!registry) {
        return unreachable();
    }
    wl_registry_add_listener(registry.get(), &REGISTRY_LISTENER, &globals);
    switch (round_trip(display.get(), budget)) {
    case Wait::done: break;
    case Wait::timed_out: return silent();
    case Wait::failed: return unreachable();
    }
    if (globals.seat == 0) {
        return unavailable(Why::no_data_control, std::string(NO_SEAT_CAUSE));
    }
    // The standard protocol where the compositor offers both.
    if (globals.ext_manager != 0) {
        return read_selection<ExtDataControl>(display.get(), registry.get(), globals.seat, globals.ext_manager,
                                              compositor, budget);
    }
    if (globals.wlr_manager != 0) {
        return read_selection<WlrDataControl>(display.get(), registry.get(), globals.seat, globals.wlr_manager,
                                              compositor, budget);
    }
    return unavailable(Why::no_data_control, std::string(NO_DATA_CONTROL_CAUSE));
}

}  // namespace
}  // namespace tovel

std::expected<tovel::SelectionData, tovel::SelectionUnavailable> TOVEL_WAYLAND_ENTRY(const char* display_name,
                                                                                     tovel::ReadBudget& budget)
{
    return tovel::read_compositor_selection(display_name, budget);
}
