// The selection of a Wayland compositor, read through the wlr data-control
// protocol: a terminal program has no surface and no keyboard focus, so the
// core wl_data_device would never give it a selection. Built into the
// module libtovel-wayland.so, whose one exported symbol is the entry below.
//
// Every wait is bounded. libwayland's wl_display_roundtrip blocks for ever on
// a compositor that accepts the connection and never answers, so each round
// trip here is a sync request followed by prepare_read / poll / read_events
// under a deadline.
#include "linux/clipboard.h"
#include "linux/clipboard_wayland.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include <wayland-client.h>

#include "linux/unique_fd.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace tovel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view NO_ANSWER_CAUSE = "the clipboard's owner did not answer within 1 second";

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
using Manager = WaylandObject<zwlr_data_control_manager_v1, zwlr_data_control_manager_v1_destroy>;
using Device = WaylandObject<zwlr_data_control_device_v1, zwlr_data_control_device_v1_destroy>;
using Offer = WaylandObject<zwlr_data_control_offer_v1, zwlr_data_control_offer_v1_destroy>;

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

int milliseconds_until(Clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// libwayland writes its own diagnostics to standard error by default; the
// reader's result says what went wrong, in the program's words.
void quiet_log(const char*, va_list) {}

enum class Wait { done, timed_out, failed };

// Sends what is queued and dispatches events until `done` holds, for at most
// `wait`.
Wait dispatch_until(wl_display* display, const bool& done, std::chrono::milliseconds wait)
{
    const auto deadline = Clock::now() + wait;
    const int fd = wl_display_get_fd(display);
    while (!done) {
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
        const int ready = poll(&entry, 1, milliseconds_until(deadline));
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
    }
    return Wait::done;
}

// One bounded round trip: everything the compositor sends in answer to the
// requests made so far has been dispatched when it returns done.
Wait round_trip(wl_display* display, std::chrono::milliseconds wait)
{
    bool done = false;
    static constexpr wl_callback_listener listener{
        .done = [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
    };
    Callback callback{wl_display_sync(display)};
    if (!callback) {
        return Wait::failed;
    }
    wl_callback_add_listener(callback.get(), &listener, &done);
    return dispatch_until(display, done, wait);
}

// Sends the queued requests, waiting for room in the socket for at most `wait`.
Wait flush(wl_display* display, std::chrono::milliseconds wait)
{
    const auto deadline = Clock::now() + wait;
    for (;;) {
        if (wl_display_flush(display) >= 0) {
            return Wait::done;
        }
        if (errno != EAGAIN) {
            return Wait::failed;
        }
        pollfd entry{wl_display_get_fd(display), POLLOUT, 0};
        const int ready = poll(&entry, 1, milliseconds_until(deadline));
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
    std::uint32_t seat_name = 0;
    std::uint32_t manager_name = 0;
    std::uint32_t manager_version = 0;
};

constexpr wl_registry_listener REGISTRY_LISTENER{
    .global =
        [](void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
            auto& globals = *static_cast<Globals*>(data);
            const std::string_view found = interface;
            if (found == wl_seat_interface.name && globals.seat_name == 0) {
                globals.seat_name = name;  // the first seat: a console session has one
            } else if (found == zwlr_data_control_manager_v1_interface.name) {
                globals.manager_name = name;
                globals.manager_version = version;
            }
        },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

// The offers the compositor announces on the data device, with the types
// each one offers, and which of them is the selection.
struct Offers {
    struct Entry {
        Offers* offers;
        Offer offer;
        std::vector<std::string> types;
    };
    std::vector<std::unique_ptr<Entry>> entries;
    zwlr_data_control_offer_v1* selection = nullptr;
    // No exception may unwind through libwayland's dispatch: a failed
    // allocation in a listener is noted here and thrown after it.
    bool out_of_memory = false;
};

constexpr zwlr_data_control_offer_v1_listener OFFER_LISTENER{
    .offer =
        [](void* data, zwlr_data_control_offer_v1*, const char* type) {
            auto& entry = *static_cast<Offers::Entry*>(data);
            try {
                entry.types.emplace_back(type);
            } catch (const std::bad_alloc&) {
                entry.offers->out_of_memory = true;
            }
        },
};

constexpr zwlr_data_control_device_v1_listener DEVICE_LISTENER{
    .data_offer =
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
            auto& offers = *static_cast<Offers*>(data);
            Offer owned{offer};
            try {
                offers.entries.push_back(std::make_unique<Offers::Entry>(&offers, std::move(owned)));
                zwlr_data_control_offer_v1_add_listener(offer, &OFFER_LISTENER, offers.entries.back().get());
            } catch (const std::bad_alloc&) {
                offers.out_of_memory = true;
            }
        },
    .selection =
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
            static_cast<Offers*>(data)->selection = offer;
        },
    .finished = [](void*, zwlr_data_control_device_v1*) {},
    // The primary selection (middle-click) is not the clipboard; its offer
    // is kept with the others and destroyed with them.
    .primary_selection = [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
};

[[nodiscard]] std::expected<std::pair<UniqueFd, UniqueFd>, int> make_pipe()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return std::unexpected(errno);
    }
    return std::pair{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

enum class PipeRead { done, timed_out, failed };

// Reads the pipe to its end; each read waits at most `wait` for data.
PipeRead read_to_end(int fd, std::string& bytes, std::chrono::milliseconds wait)
{
    char buffer[65536];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = retry_on_eintr([&] { return poll(&entry, 1, static_cast<int>(wait.count())); });
        if (ready == 0) {
            return PipeRead::timed_out;
        }
        if (ready < 0) {
            return PipeRead::failed;
        }
        const ssize_t got = retry_on_eintr([&] { return read(fd, buffer, sizeof buffer); });
        if (got == 0) {
            return PipeRead::done;
        }
        if (got < 0) {
            return PipeRead::failed;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

std::expected<SelectionData, SelectionUnavailable> read_compositor_selection(const char* name)
{
    using Why = SelectionUnavailable::Why;
    const auto unreachable = [&] {
        return std::unexpected(SelectionUnavailable{
            Why::no_server, "cannot connect to the Wayland compositor \"" + std::string(name) + "\""});
    };
    const auto no_answer = [] {
        return std::unexpected(SelectionUnavailable{Why::no_answer, std::string(NO_ANSWER_CAUSE)});
    };
    const auto no_file_list = [] { return std::unexpected(SelectionUnavailable{Why::no_file_list, ""}); };

    wl_log_set_handler_client(quiet_log);
    WaylandDisplay display{wl_display_connect(nullptr)};
    if (!display) {
        return unreachable();
    }

    Globals globals;
    Registry registry{wl_display_get_registry(display.get())};
    if (!registry) {
        return unreachable();
    }
    wl_registry_add_listener(registry.get(), &REGISTRY_LISTENER, &globals);
    if (round_trip(display.get(), CLIPBOARD_WAIT) != Wait::done) {
        return unreachable();
    }
    // A compositor without data-control (or without a seat) has no clipboard
    // for this program; X11 may still serve, so nothing is said.
    if (globals.manager_name == 0 || globals.seat_name == 0) {
        return std::unexpected(SelectionUnavailable{Why::no_server, ""});
    }

    Seat seat{static_cast<wl_seat*>(
        wl_registry_bind(registry.get(), globals.seat_name, &wl_seat_interface, 1))};
    Manager manager{static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry.get(), globals.manager_name, &zwlr_data_control_manager_v1_interface,
                         std::min<std::uint32_t>(globals.manager_version, 2)))};
    if (!seat || !manager) {
        return unreachable();
    }
    Offers offers;
    Device device{zwlr_data_control_manager_v1_get_data_device(manager.get(), seat.get())};
    if (!device) {
        return unreachable();
    }
    zwlr_data_control_device_v1_add_listener(device.get(), &DEVICE_LISTENER, &offers);
    // The compositor announces the current selection as soon as the device
    // exists.
    if (round_trip(display.get(), CLIPBOARD_WAIT) != Wait::done) {
        return unreachable();
    }
    if (offers.out_of_memory) {
        throw std::bad_alloc();
    }
    if (offers.selection == nullptr) {
        return no_file_list();
    }
    const Offers::Entry* selection = nullptr;
    for (const auto& entry : offers.entries) {
        if (entry->offer.get() == offers.selection) {
            selection = entry.get();
        }
    }
    if (selection == nullptr) {
        return no_file_list();
    }
    const auto type = choose_file_list_type(selection->types);
    if (!type) {
        return no_file_list();
    }

    auto ends = make_pipe();
    if (!ends) {
        return unreachable();
    }
    auto& [read_end, write_end] = *ends;
    const std::string wanted(*type);
    zwlr_data_control_offer_v1_receive(offers.selection, wanted.c_str(), write_end.get());
    // The request carries a duplicate of the write end; ours must be closed
    // now, or the pipe would never reach its end.
    if (flush(display.get(), CLIPBOARD_WAIT) != Wait::done) {
        return unreachable();
    }
    write_end = UniqueFd();

    SelectionData data{wanted, {}};
    if (read_to_end(read_end.get(), data.bytes, CLIPBOARD_WAIT) != PipeRead::done) {
        return no_answer();
    }
    return data;
}

}  // namespace
}  // namespace tovel

std::expected<tovel::SelectionData, tovel::SelectionUnavailable> TOVEL_WAYLAND_ENTRY(const char* display_name,
                                                                                     tovel::ReadBudget&)
{
    return tovel::read_compositor_selection(display_name);
}
