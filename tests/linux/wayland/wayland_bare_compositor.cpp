// A Wayland server of the tests' own: a seat, and what a test asks for.
//   wayland_bare_compositor
//       nothing else: a compositor without data-control (GNOME's mutter)
//   wayland_bare_compositor [--wlr-before|--wlr-after] TYPE FILE [TYPE FILE]...
//       offers ext_data_control_manager_v1 and a clipboard of its own with
//       these types, each answered with its file's bytes; with --wlr-*, it
//       also announces zwlr_data_control_manager_v1 (before or after the
//       standard one) and ends any client that binds it with a protocol error
//   wayland_bare_compositor --endless-types
//       the clipboard's offer announces a type for ever (a one-letter
//       name, so that in a second far fewer than 64 MiB of names come)
//   wayland_bare_compositor --endless-data TYPE
//       the clipboard offers TYPE and answers it with data for ever
// Its socket is the name in WAYLAND_DISPLAY under XDG_RUNTIME_DIR; it prints
// "ready" once it listens.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <wayland-server.h>

#include "ext-data-control-v1-server-protocol.h"
#include "wlr-data-control-unstable-v1-server-protocol.h"

namespace {

enum class Mode { no_data_control, clipboard, endless_types, endless_data };

struct Server {
    Mode mode = Mode::no_data_control;
    std::vector<std::pair<std::string, std::string>> clipboard;  // type, bytes
};
Server server;

void bind_seat(wl_client* client, void*, std::uint32_t version, std::uint32_t id)
{
    wl_resource* seat = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
    if (seat == nullptr) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_seat_send_capabilities(seat, 0);
}

void destroy_resource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

// Writes all of `bytes` to a descriptor, blocking; false once the reader has gone.
bool write_all(int fd, const std::string& bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

void receive(wl_client*, wl_resource*, const char* type, int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (server.mode == Mode::endless_data) {
        // Until the reader closes its end: the server serves nothing else
        // meanwhile, and needs to.
        const std::string piece(65536, 'x');
        while (write_all(fd, piece)) {
        }
    } else {
        for (const auto& [offered, bytes] : server.clipboard) {
            if (offered == type) {
                write_all(fd, bytes);
                break;
            }
        }
    }
    close(fd);
}

const struct ext_data_control_offer_v1_interface OFFER{receive, destroy_resource};

// Waits for room in a client's socket, so that events sent to a client
// that cannot keep up do not get it dropped. False once it has gone.
bool room_for_one_more(wl_client* client)
{
    wl_client_flush(client);
    pollfd entry{wl_client_get_fd(client), POLLOUT, 0};
    return poll(&entry, 1, 5000) == 1 && (entry.revents & (POLLHUP | POLLERR)) == 0;
}

void get_data_device(wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*)
{
    static const struct ext_data_control_device_v1_interface device_implementation{
        [](wl_client*, wl_resource*, wl_resource*) {},  // set_selection
        destroy_resource,
        [](wl_client*, wl_resource*, wl_resource*) {},  // set_primary_selection
    };
    const int version = wl_resource_get_version(manager);
    wl_resource* device = wl_resource_create(client, &ext_data_control_device_v1_interface, version, id);
    wl_resource* offer = wl_resource_create(client, &ext_data_control_offer_v1_interface, version, 0);
    if (device == nullptr || offer == nullptr) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(device, &device_implementation, nullptr, nullptr);
    wl_resource_set_implementation(offer, &OFFER, nullptr, nullptr);
    ext_data_control_device_v1_send_data_offer(device, offer);
    if (server.mode == Mode::endless_types) {
        // The client's later requests (its round trip's sync) are never
        // read: the types go on until it hangs up.
        unsigned long n = 0;
        while (room_for_one_more(client)) {
            // As many as libwayland's buffer holds at once: the client is
            // never left waiting.
            for (int i = 0; i < 100; ++i, ++n) {
                ext_data_control_offer_v1_send_offer(offer, "t");
            }
        }
        std::fprintf(stderr, "wayland_bare_compositor: %lu types announced\n", n);
        return;
    }
    for (const auto& entry : server.clipboard) {
        ext_data_control_offer_v1_send_offer(offer, entry.first.c_str());
    }
    ext_data_control_device_v1_send_selection(device, offer);
}

void bind_ext_manager(wl_client* client, void*, std::uint32_t version, std::uint32_t id)
{
    static const struct ext_data_control_manager_v1_interface implementation{
        [](wl_client* client, wl_resource* manager, std::uint32_t id) {  // create_data_source
            static const struct ext_data_control_source_v1_interface source{
                [](wl_client*, wl_resource*, const char*) {},  // offer
                destroy_resource,
            };
            wl_resource* resource = wl_resource_create(client, &ext_data_control_source_v1_interface,
                                                       wl_resource_get_version(manager), id);
            if (resource != nullptr) {
                wl_resource_set_implementation(resource, &source, nullptr, nullptr);
            }
        },
        get_data_device,
        destroy_resource,
    };
    wl_resource* manager =
        wl_resource_create(client, &ext_data_control_manager_v1_interface, static_cast<int>(version), id);
    if (manager == nullptr) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(manager, &implementation, nullptr, nullptr);
}

// The wlroots manager is announced, never served: a client that takes it
// where the standard one is offered is ended.
void bind_wlr_manager(wl_client* client, void*, std::uint32_t version, std::uint32_t id)
{
    wl_resource* manager =
        wl_resource_create(client, &zwlr_data_control_manager_v1_interface, static_cast<int>(version), id);
    if (manager == nullptr) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_post_error(manager, 0, "the standard data-control protocol is offered: use it");
}

int usage()
{
    std::fprintf(stderr, "usage: wayland_bare_compositor [[--wlr-before|--wlr-after] TYPE FILE...]"
                         " | --endless-types | --endless-data TYPE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);  // a reader that leaves early ends one answer, not the server
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string wlr;  // "", "before" or "after"
    std::size_t at = 0;
    if (!args.empty() && args[0] == "--endless-types" && args.size() == 1) {
        server.mode = Mode::endless_types;
        at = 1;
    } else if (!args.empty() && args[0] == "--endless-data" && args.size() == 2) {
        server.mode = Mode::endless_data;
        server.clipboard.emplace_back(args[1], "");
        at = 2;
    } else if (!args.empty()) {
        server.mode = Mode::clipboard;
        if (args[0] == "--wlr-before" || args[0] == "--wlr-after") {
            wlr = args[0].substr(6);
            at = 1;
        }
        if (at == args.size() || (args.size() - at) % 2 != 0) {
            return usage();
        }
        for (; at < args.size(); at += 2) {
            std::ifstream file(args[at + 1], std::ios::binary);
            if (!file) {
                std::fprintf(stderr, "wayland_bare_compositor: cannot read %s\n", args[at + 1].c_str());
                return 1;
            }
            server.clipboard.emplace_back(args[at], std::string(std::istreambuf_iterator<char>(file), {}));
        }
    }

    const char* name = std::getenv("WAYLAND_DISPLAY");
    wl_display* display = wl_display_create();
    if (display == nullptr || name == nullptr || wl_display_add_socket(display, name) != 0) {
        std::fprintf(stderr, "wayland_bare_compositor: cannot listen on %s\n", name ? name : "(unset)");
        return 1;
    }
    wl_global_create(display, &wl_seat_interface, 1, nullptr, bind_seat);
    if (wlr == "before") {
        wl_global_create(display, &zwlr_data_control_manager_v1_interface, 2, nullptr, bind_wlr_manager);
    }
    if (server.mode != Mode::no_data_control) {
        wl_global_create(display, &ext_data_control_manager_v1_interface, 1, nullptr, bind_ext_manager);
    }
    if (wlr == "after") {
        wl_global_create(display, &zwlr_data_control_manager_v1_interface, 2, nullptr, bind_wlr_manager);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    wl_display_run(display);
    wl_display_destroy(display);
    return 0;
}
