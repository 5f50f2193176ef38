// A Wayland server that offers a seat and nothing else (no data-control),
// as a compositor without the protocol does. Its socket is the name in
// WAYLAND_DISPLAY under XDG_RUNTIME_DIR; it prints "ready" once it listens.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <wayland-server.h>

namespace {

void bind_seat(wl_client* client, void*, std::uint32_t version, std::uint32_t id)
{
    wl_resource* seat = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
    if (seat == nullptr) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_seat_send_capabilities(seat, 0);
}

}  // namespace

int main()
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    wl_display* display = wl_display_create();
    if (display == nullptr || name == nullptr || wl_display_add_socket(display, name) != 0) {
        std::fprintf(stderr, "wayland_bare_compositor: cannot listen on %s\n", name ? name : "(unset)");
        return 1;
    }
    wl_global_create(display, &wl_seat_interface, 1, nullptr, bind_seat);
    std::printf("ready\n");
    std::fflush(stdout);
    wl_display_run(display);
    wl_display_destroy(display);
    return 0;
}
