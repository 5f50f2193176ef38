#include "main.h"

#include <array>
#include <string>

namespace tovel {
namespace {

constexpr std::string_view TITLE = "Tovel - Clipboard File Copier\n";
constexpr std::string_view RULE =
    "---------------------------------------------------------------------------\n\n";
constexpr int MAX_NUMBERED_NAME = 999;

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens the device, not a file, for CON, PRN, AUX, NUL, COM1-9 and
// LPT1-9, in any case and with any extension ("nul.txt" too).
bool is_device_name(std::string_view name)
{
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base)
        c = ascii_upper(c);
    static constexpr std::array<std::string_view, 4> PLAIN = {"CON", "PRN", "AUX", "NUL"};
    for (auto device : PLAIN)
        if (base == device)
            return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
           base[3] <= '9';
}

// A copy may go only where no entry is, and never onto a device.
bool destination_taken(Services& services, PathView destination)
{
    auto name = path_file_name(destination);
    return (name && is_device_name(*name)) || services.path_exists(destination);
}

// A name from the clipboard that could steer the copy out of the current
// directory, or into another file's alternate data stream.
bool is_unsafe_file_name(std::string_view name) { return name.find_first_of("/\\:") != std::string_view::npos; }

}  // namespace

std::expected<Path, IoError> find_free_name(Services& services, PathView destination)
{
    std::string stem = "file";
    if (auto s = path_stem(destination))
        if (auto text = path_to_utf8(*s))
            stem = *text;
    std::string extension;
    if (auto e = path_extension(destination))
        if (auto text = path_to_utf8(*e))
            extension = *text;
    PathView dir = path_parent(destination).value_or(".");

    for (int n = 1; n <= MAX_NUMBERED_NAME; ++n) {
        std::string name = stem + "_" + std::to_string(n);
        if (!extension.empty())
            name += "." + extension;
        Path candidate = path_join(dir, name);
        if (!destination_taken(services, candidate))
            return candidate;
    }
    return std::unexpected(IoError::classified(ErrorKind::AlreadyExists,
                                               "Could not find unique filename after 1000 attempts"));
}

std::expected<void, IoError> place_file(Services& services, PathView source)
{
    if (!services.path_exists(source))
        return std::unexpected(IoError::classified(ErrorKind::NotFound,
                                                   "Source file does not exist: " + std::string(source)));
    auto name = path_file_name(source);
    if (!name || is_unsafe_file_name(*name))
        return std::unexpected(IoError::classified(ErrorKind::InvalidInput, "Invalid filename"));

    Path destination = path_join(".", *name);
    if (destination_taken(services, destination)) {
        auto free_name = find_free_name(services, destination);
        if (!free_name)
            return std::unexpected(free_name.error());
        destination = std::move(*free_name);
    }
    auto copied = services.copy_file(source, destination);
    if (!copied)
        return std::unexpected(copied.error());
    return {};
}

int main(Services& services)
{
    services.write_out(TITLE);
    services.write_out(RULE);
    services.write_out("Checking Windows clipboard for files...\n");

    auto files = services.read_clipboard_files();
    if (!files) {
        services.write_out(
            "No files found in clipboard. Make sure you've copied files (not just text) to the clipboard.\n");
        return 0;
    }
    if (files->empty()) {
        services.write_out("No files found in clipboard.\n");
        return 0;
    }

    services.write_out("Found " + std::to_string(files->size()) + " file(s) in clipboard:\n");
    for (const auto& file : *files)
        services.write_out("  - " + file + "\n");

    auto directory = services.current_directory();
    if (!directory) {
        services.write_err_best_effort("Error: " + error_debug(directory.error()) + "\n");
        return 1;
    }
    services.write_out("\n");
    services.write_out("Copying to: " + path_display(*directory) + "\n");

    for (const auto& file : *files) {
        auto placed = place_file(services, file);
        if (placed)
            services.write_out("\u2713 Copied: " + path_display(path_file_name(file).value_or("")) + "\n");
        else
            services.write_err("Failed to copy '" + file + "': " + error_display(placed.error()) + "\n");
    }
    return 0;
}

}  // namespace tovel
