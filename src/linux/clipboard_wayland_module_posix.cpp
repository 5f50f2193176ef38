// read_wayland_selection() for the program: the Wayland reader is loaded
// from its module only when there is a compositor to ask. Linking
// libwayland-client (and libffi behind it) into the program made every
// start pay for loading them, X11 runs included.
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include "linux/clipboard.h"
#include "linux/clipboard_wayland.h"

#define TOVEL_STRINGIFY_(name) #name
#define TOVEL_STRINGIFY(name) TOVEL_STRINGIFY_(name)

namespace tovel {
namespace {

// The folder of the program file itself, "/usr/bin" for /usr/bin/tovel.
std::string program_folder()
{
    std::array<char, 4096> buffer;
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
        return {};
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/'));
}

// The installed module (in lib/tovel beside bin/), else the one beside the
// program, as in the build; or why the installed one could not be loaded.
// Never a bare name for the loader to search: that would look in
// LD_LIBRARY_PATH and the like for code to run.
std::expected<void*, std::string> load_module()
{
    std::string folder = program_folder();
    if (folder.empty())
        return std::unexpected("cannot find the program's own folder");
    std::string installed_failure;
    for (const std::string& path : {folder + "/../" TOVEL_MODULE_DIR "/" TOVEL_WAYLAND_MODULE,
                                    folder + "/" TOVEL_WAYLAND_MODULE}) {
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return module;
        if (installed_failure.empty())
            installed_failure = dlerror();
    }
    return std::unexpected(installed_failure);
}

}  // namespace

std::expected<SelectionData, SelectionUnavailable> read_wayland_selection(ReadBudget& budget)
{
    using Why = SelectionUnavailable::Why;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || *name == '\0')
        return std::unexpected(SelectionUnavailable{Why::no_server, "WAYLAND_DISPLAY is not set"});
    const auto unloadable = [](std::string_view why) {
        return std::unexpected(
            SelectionUnavailable{Why::no_server, "cannot load the Wayland reader: " + std::string(why)});
    };
    // A module that cannot be loaded is like a missing compositor: X11 is
    // asked next. The module stays loaded for the rest of the process.
    auto module = load_module();
    if (!module)
        return unloadable(module.error());
    void* entry = dlsym(*module, TOVEL_STRINGIFY(TOVEL_WAYLAND_ENTRY));
    if (entry == nullptr)
        return unloadable(dlerror());
    return reinterpret_cast<decltype(&TOVEL_WAYLAND_ENTRY)>(entry)(name, budget);
}

}  // namespace tovel
