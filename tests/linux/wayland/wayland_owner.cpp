// A data-control client that takes the Wayland selection, as a file
// manager's "Copy" does, with several types at once:
//   wayland_owner TYPE FILE [TYPE FILE]...   answers each type with its file's bytes
//   wayland_owner --silent TYPE...           offers the types and never answers:
//                                            each descriptor it is sent is kept
//                                            open and never written
//   wayland_owner --stall TYPE FILE...       writes the first 64 KiB of each
//                                            answer, then holds it open
//   wayland_owner --endless TYPE FILE...     writes the file's bytes over and
//                                            over, as fast as the reader takes them
//   wayland_owner --trickle TYPE FILE...     the same, one piece every 0.5 s
//                                            (each answer, until the reader leaves)
// It prints "ready" once it owns the selection, and runs until it is stopped
// or loses the selection.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <wayland-client.h>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

struct State {
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    bool silent = false;
    std::size_t stall_after = static_cast<std::size_t>(-1);
    bool endless = false;
    std::chrono::milliseconds pause{0};  // between the pieces of an endless answer
    std::map<std::string, std::string> contents;
    std::vector<int> held;  // never written, never closed
    bool cancelled = false;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t)
{
    auto& state = *static_cast<State*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && state.seat == nullptr) {
        state.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        state.manager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener REGISTRY{on_global, on_global_remove};

void on_send(void* data, zwlr_data_control_source_v1*, const char* type, int fd)
{
    auto& state = *static_cast<State*>(data);
    if (state.silent) {
        state.held.push_back(fd);
        return;
    }
    const std::string& bytes = state.contents[type];
    const std::size_t size = std::min(bytes.size(), state.stall_after);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const auto write_all = [&](std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            const ssize_t wrote = write(fd, bytes.data() + done, size - done);
            if (wrote <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(wrote);
        }
        return true;
    };
    if (state.endless) {
        // Until the reader closes its end (EPIPE); nothing else is served meanwhile.
        while (!bytes.empty() && write_all(bytes.size())) {
            std::this_thread::sleep_for(state.pause);
        }
        close(fd);
        return;
    }
    write_all(size);
    if (size < bytes.size()) {
        state.held.push_back(fd);
    } else {
        close(fd);
    }
}
void on_cancelled(void* data, zwlr_data_control_source_v1*) { static_cast<State*>(data)->cancelled = true; }
constexpr zwlr_data_control_source_v1_listener SOURCE{on_send, on_cancelled};

void on_data_offer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    zwlr_data_control_offer_v1_destroy(offer);
}
void on_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
void on_finished(void*, zwlr_data_control_device_v1*) {}
void on_primary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
constexpr zwlr_data_control_device_v1_listener DEVICE{on_data_offer, on_selection, on_finished, on_primary};

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);  // a reader that leaves early ends one answer, not the owner
    State state;
    std::vector<std::string> types;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--silent") == 0) {
        state.silent = true;
        types.assign(argv + 2, argv + argc);
    } else {
        if (arg < argc && std::strcmp(argv[arg], "--stall") == 0) {
            state.stall_after = 65536;
            ++arg;
        } else if (arg < argc && std::strcmp(argv[arg], "--endless") == 0) {
            state.endless = true;
            ++arg;
        } else if (arg < argc && std::strcmp(argv[arg], "--trickle") == 0) {
            state.endless = true;
            state.pause = std::chrono::milliseconds(500);
            ++arg;
        }
        for (; arg + 1 < argc; arg += 2) {
            std::ifstream file(argv[arg + 1], std::ios::binary);
            if (!file) {
                std::fprintf(stderr, "wayland_owner: cannot read %s\n", argv[arg + 1]);
                return 1;
            }
            types.emplace_back(argv[arg]);
            state.contents[argv[arg]].assign(std::istreambuf_iterator<char>(file), {});
        }
    }
    if (types.empty()) {
        std::fprintf(stderr, "usage: wayland_owner [--stall|--endless|--trickle] TYPE FILE [TYPE FILE]... | --silent TYPE...\n");
        return 2;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "wayland_owner: cannot connect\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &REGISTRY, &state);
    wl_display_roundtrip(display);
    if (state.seat == nullptr || state.manager == nullptr) {
        std::fprintf(stderr, "wayland_owner: no seat or no data-control\n");
        return 1;
    }
    auto* device = zwlr_data_control_manager_v1_get_data_device(state.manager, state.seat);
    zwlr_data_control_device_v1_add_listener(device, &DEVICE, &state);
    auto* source = zwlr_data_control_manager_v1_create_data_source(state.manager);
    zwlr_data_control_source_v1_add_listener(source, &SOURCE, &state);
    for (const auto& type : types) {
        zwlr_data_control_source_v1_offer(source, type.c_str());
    }
    zwlr_data_control_device_v1_set_selection(device, source);
    wl_display_roundtrip(display);
    std::printf("ready\n");
    std::fflush(stdout);
    while (!state.cancelled && wl_display_dispatch(display) != -1) {
    }
    for (int fd : state.held) {
        close(fd);
    }
    wl_display_disconnect(display);
    return 0;
}
