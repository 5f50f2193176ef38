// Presses keys on a Wayland compositor as a keyboard would, for a file
// manager that has the focus:
//   wayland_keys KEYMAP COMBO...   each COMBO ctrl+a, ctrl+c or ctrl+x
// Through zwp_virtual_keyboard_v1 (sway, labwc), with the keymap in the
// file KEYMAP (made by `xkbcli compile-keymap`: the toolkits match their
// shortcuts against a complete keymap of a real layout), else through
// org_kde_kwin_fake_input (KWin, which refuses the virtual keyboard and
// keeps its own keymap). The keys are evdev codes; each press and release
// carries the time of a real keyboard's event. Prints the protocol used
// and exits 0 once the compositor has taken every key; exits 1 when it
// offers neither protocol or the connection fails, 2 on a bad command line.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <wayland-client.h>

#include "fake-input-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace {

constexpr std::uint32_t KEY_LEFTCTRL = 29;
constexpr std::uint32_t RELEASED = 0, PRESSED = 1;
// Control's bit in the modifier masks of an xkbcomp keymap, whose first
// modifiers are always Shift, Lock, Control.
constexpr std::uint32_t CONTROL_MASK = 1u << 2;

struct Globals {
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* virtual_keyboards = nullptr;
    org_kde_kwin_fake_input* fake_input = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    auto& g = *static_cast<Globals*>(data);
    const std::string_view found = interface;
    if (found == wl_seat_interface.name && g.seat == nullptr) {
        g.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (found == zwp_virtual_keyboard_manager_v1_interface.name) {
        g.virtual_keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (found == org_kde_kwin_fake_input_interface.name && version >= 4) {
        g.fake_input = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
    }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener REGISTRY{on_global, on_global_remove};

// The evdev code of the letter in a combo "ctrl+<letter>".
std::uint32_t letter_code(std::string_view combo)
{
    constexpr std::string_view prefix = "ctrl+";
    if (combo.size() != prefix.size() + 1 || !combo.starts_with(prefix))
        return 0;
    switch (combo.back()) {
    case 'a': return 30;
    case 'c': return 46;
    case 'x': return 45;
    }
    return 0;
}

std::uint32_t now_ms()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The keymap as the protocol wants it: a file of its text and a NUL.
int keymap_fd(const char* path, std::uint32_t& size)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return -1;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (text.empty())
        return -1;
    text.push_back('\0');
    int fd = memfd_create("tovel-test-keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    size = static_cast<std::uint32_t>(text.size());
    return fd;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: wayland_keys KEYMAP COMBO...\n");
        return 2;
    }
    std::vector<std::uint32_t> letters;
    for (int i = 2; i < argc; ++i) {
        letters.push_back(letter_code(argv[i]));
        if (letters.back() == 0) {
            std::fprintf(stderr, "wayland_keys: unknown key combination %s\n", argv[i]);
            return 2;
        }
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "wayland_keys: cannot connect to the compositor\n");
        return 1;
    }
    Globals g;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &REGISTRY, &g);
    if (wl_display_roundtrip(display) < 0 || g.seat == nullptr) {
        std::fprintf(stderr, "wayland_keys: the compositor offers no seat\n");
        return 1;
    }

    zwp_virtual_keyboard_v1* keyboard = nullptr;
    if (g.virtual_keyboards != nullptr) {
        std::uint32_t size = 0;
        int fd = keymap_fd(argv[1], size);
        if (fd < 0) {
            std::fprintf(stderr, "wayland_keys: cannot read the keymap %s\n", argv[1]);
            return 1;
        }
        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g.virtual_keyboards, g.seat);
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
        close(fd);
    } else if (g.fake_input != nullptr) {
        org_kde_kwin_fake_input_authenticate(g.fake_input, "tovel tests", "keys for a file manager");
    } else {
        std::fprintf(stderr, "wayland_keys: the compositor offers neither zwp_virtual_keyboard_v1 nor "
                             "org_kde_kwin_fake_input\n");
        return 1;
    }
    if (wl_display_roundtrip(display) < 0) {
        std::fprintf(stderr, "wayland_keys: the compositor ended the connection\n");
        return 1;
    }
    std::printf("%s\n", keyboard != nullptr ? zwp_virtual_keyboard_v1_interface.name
                                            : org_kde_kwin_fake_input_interface.name);

    // The virtual keyboard's modifiers are the client's to tell; KWin
    // works them out from the keys.
    auto key = [&](std::uint32_t code, std::uint32_t state) {
        if (keyboard != nullptr) {
            zwp_virtual_keyboard_v1_key(keyboard, now_ms(), code, state);
            if (code == KEY_LEFTCTRL)
                zwp_virtual_keyboard_v1_modifiers(keyboard, state == PRESSED ? CONTROL_MASK : 0, 0, 0, 0);
        } else {
            org_kde_kwin_fake_input_keyboard_key(g.fake_input, code, state);
        }
        wl_display_flush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    for (std::uint32_t letter : letters) {
        key(KEY_LEFTCTRL, PRESSED);
        key(letter, PRESSED);
        key(letter, RELEASED);
        key(KEY_LEFTCTRL, RELEASED);
        // Time for the program to act on one shortcut before the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (wl_display_roundtrip(display) < 0) {
        std::fprintf(stderr, "wayland_keys: the compositor ended the connection\n");
        return 1;
    }
    if (keyboard != nullptr)
        zwp_virtual_keyboard_v1_destroy(keyboard);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
