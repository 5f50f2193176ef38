// read_wayland_selection() for the program: the Wayland reader is loaded
// from its module only when there is a compositor to ask. Linking
// libwayland-client (and libffi behind it) into the program made every
// start pay for loading them, X11 runs included.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "linux/clipboard.h"
#include "linux/clipboard_wayland.h"

#define TOVEL_STRINGIFY_(name) #name
#define TOVEL_STRINGIFY(name) TOVEL_STRINGIFY_(name)

namespace tovel {

std::expected<SelectionData, SelectionUnavailable> read_wayland_selection()
{
    using Why = SelectionUnavailable::Why;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || *name == '\0') {
        return std::unexpected(SelectionUnavailable{Why::no_server, "WAYLAND_DISPLAY is not set"});
    }
    const auto unloadable = [](const char* why) {
        return std::unexpected(SelectionUnavailable{
            Why::no_server, std::string("cannot load the Wayland reader: ") + (why != nullptr ? why : "")});
    };
    // Found through the program's RUNPATH: beside it in the build, in
    // ../lib/tovel once installed. A module that cannot be loaded is like a
    // missing compositor: X11 is asked next. The module stays loaded for the
    // rest of the process.
    void* module = dlopen(TOVEL_WAYLAND_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        return unloadable(dlerror());
    }
    void* entry = dlsym(module, TOVEL_STRINGIFY(TOVEL_WAYLAND_ENTRY));
    if (entry == nullptr) {
        return unloadable(dlerror());
    }
    return reinterpret_cast<decltype(&TOVEL_WAYLAND_ENTRY)>(entry)(name);
}

}  // namespace tovel
