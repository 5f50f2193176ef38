/*
 * Runs one paste from start to end: reads the file list from the clipboard, prints it, then copies
 * the entries one after another into the working directory. Files, clipboard and output are
 * reached through Services. place_file gives each result back to the loop in main, where a failed
 * entry does not stop the ones after it. The calls have an order: prepare_copies comes before the
 * listing, start_copies before the first start_entry, and finish_copies closes both ways out that
 * follow prepare_copies.
 */
#include "main.h"

#include <string>

namespace tovel {
namespace {

constexpr std::string_view TITLE = "Tovel - Clipboard File Copier\n";
constexpr std::string_view RULE =
    "---------------------------------------------------------------------------\n\n";
// With the plain name tried first, this makes the 1000 attempts that the last error of place_file
// speaks of.
constexpr int MAX_NUMBERED_NAME = 999;

// A copy may go only where no entry is, and never onto a device.
bool destination_taken(Services& services, PathView destination)
{
    auto name = path_file_name(destination);
    // A reserved name counts as taken without asking path_exists, so the search goes on to a
    // numbered name.
    return (name && path_name_is_reserved(*name)) || services.path_exists(destination);
}

}  // namespace

// Only the last dot splits the name: "a.tar.gz" with n = 2 becomes "a.tar_2.gz", and ".profile"
// with n = 1, having no extension, becomes ".profile_1".
Path numbered_name(PathView destination, int n)
{
    // Stays in use when the stem is missing or cannot be carried over as text.
    std::string stem = "file";
    if (auto s = path_stem(destination))
        if (auto text = path_to_utf8(*s))
            stem = *text;
    std::string extension;
    if (auto e = path_extension(destination))
        if (auto text = path_to_utf8(*e))
            extension = *text;
    std::string name = stem + "_" + std::to_string(n);
    // A name that ends in a dot has an empty extension and loses the dot: "a." gives "a_1".
    if (!extension.empty())
        name += "." + extension;
    return path_join(path_parent(destination).value_or("."), name);
}

std::expected<void, IoError> place_file(Services& services, const FileEntry& entry)
{
    // An entry refused beforehand fails with its stored error before its path is looked at.
    if (entry.refusal)
        return std::unexpected(*entry.refusal);
    PathView source = entry.path;
    if (services.path_missing(source))
        return std::unexpected(IoError::classified(ErrorKind::NotFound,
                                                   "Source file does not exist: " + path_display(source)));
    auto name = path_file_name(source);
    if (!name || path_name_is_unsafe(*name))
        return std::unexpected(IoError::classified(ErrorKind::InvalidInput, "Invalid filename"));

    // The plain name, then the numbered ones. The test only saves a copy
    // that would fail: the copy itself never takes a name that exists, and
    // one that another paste (or a dangling link) holds sends the search on
    // to the next number.
    Path plain = path_join(".", *name);
    for (int n = 0; n <= MAX_NUMBERED_NAME; ++n) {
        Path destination = n == 0 ? plain : numbered_name(plain, n);
        if (destination_taken(services, destination))
            continue;
        auto copied = services.copy_file(source, destination);
        if (copied)
            return {};
        if (copied.error().kind() != ErrorKind::AlreadyExists)
            return std::unexpected(copied.error());
    }
    return std::unexpected(IoError::classified(ErrorKind::AlreadyExists,
                                               "Could not find unique filename after 1000 attempts"));
}

int main(Services& services)
{
    services.write_out(TITLE);
    services.write_out(RULE);
    services.write_out("Checking " + std::string(services.clipboard_name()) + " for files...\n");

    auto files = services.read_clipboard_files();
    if (!files) {
        if (!files.error().cause.empty())
            services.write_err(files.error().cause + "\n");
        services.write_out(
            "No files found in clipboard. Make sure you've copied files (not just text) to the clipboard.\n");
        return 0;
    }
    if (files->empty()) {
        services.write_out("No files found in clipboard.\n");
        return 0;
    }

    services.prepare_copies(*files);
    services.write_out("Found " + std::to_string(files->size()) + " file(s) in clipboard:\n");
    for (const auto& file : *files)
        services.write_listing("  - " + path_display(file.path) + "\n");

    auto directory = services.current_directory();
    if (!directory) {
        services.write_err_best_effort("Error: " + error_debug(directory.error()) + "\n");
        services.finish_copies();
        return 1;
    }
    services.write_out("\n");
    services.write_out("Copying to: " + path_display(*directory) + "\n");

    services.catch_interruptions();
    services.start_copies(*files);
    for (std::size_t index = 0; index < files->size(); ++index) {
        // Tested before each entry, so an interruption during one copy keeps the next from
        // starting.
        if (services.interrupted())
            break;
        services.start_entry(index);
        const auto& file = (*files)[index];
        auto placed = place_file(services, file);
        if (placed)
            services.write_out("\u2713 Copied: " + path_display(path_file_name(file.path).value_or("")) + "\n");
        else if (!services.interrupted())  // an abandoned copy is no failure of its own
            services.write_err("Failed to copy '" + path_display(file.path) + "': " + error_display(placed.error()) +
                               "\n");
    }
    services.finish_copies();
    // Failed or interrupted copies leave the status at 0; an unknown working directory gives 1.
    return 0;
}

}  // namespace tovel
