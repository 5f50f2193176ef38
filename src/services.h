// What the program needs of the operating system. The Windows build
// implements it in src/windows/; tests stand in for it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "windows/path.h"

namespace tovel {

// Source paths from the clipboard's file-drop list, in its order, as UTF-8.
using FileList = std::vector<std::string>;

// Why the clipboard gave no list; the run only tells it from success.
struct ClipboardUnavailable {
    std::uint32_t last_error = 0;
};

class Services {
public:
    virtual ~Services() = default;

    [[nodiscard]] virtual std::expected<FileList, ClipboardUnavailable> read_clipboard_files() = 0;
    // The working directory as an absolute path.
    [[nodiscard]] virtual std::expected<Path, IoError> current_directory() = 0;
    // Follows links; anything that cannot be opened or read counts as missing.
    [[nodiscard]] virtual bool path_exists(PathView path) = 0;
    // Never replaces an existing destination. Gives the bytes copied.
    [[nodiscard]] virtual std::expected<std::uint64_t, IoError> copy_file(PathView source,
                                                                         PathView destination) = 0;
    // Report lines, handed over whole or in consecutive pieces. A write that
    // fails ends the process with a message; these return only on success.
    virtual void write_out(std::string_view text) = 0;
    virtual void write_err(std::string_view text) = 0;
    // Standard error for the last words of a failed run, whose own failure
    // is of no consequence.
    virtual void write_err_best_effort(std::string_view text) = 0;
};

}  // namespace tovel
