// What the program needs of the operating system. Each platform implements
// it (src/windows/, src/linux/); tests stand in for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "path.h"

namespace tovel {

// One entry of the clipboard's file list: the source path as the clipboard
// names it, or, for an entry that names no local file (a remote URI, an
// escaped separator), the entry's own text and why it cannot be copied.
struct FileEntry {
    FileEntry(Path path) : path(std::move(path)) {}
    FileEntry(const char* path) : path(path) {}
    FileEntry(Path text, IoError refusal) : path(std::move(text)), refusal(std::move(refusal)) {}

    Path path;
    std::optional<IoError> refusal;

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// The clipboard's file list, in its order.
using FileList = std::vector<FileEntry>;

// Why the clipboard gave no list. The run tells the user only a cause
// that copying files again would not mend (no display to read from, an
// owner that never answered).
struct ClipboardUnavailable {
    std::uint32_t last_error = 0;
    std::string cause;  // one line without its line feed, or empty
};

class Services {
public:
    virtual ~Services() = default;

    // How the run names the clipboard it reads: "Windows clipboard".
    [[nodiscard]] virtual std::string_view clipboard_name() const = 0;
    [[nodiscard]] virtual std::expected<FileList, ClipboardUnavailable> read_clipboard_files() = 0;
    // The working directory as an absolute path.
    [[nodiscard]] virtual std::expected<Path, IoError> current_directory() = 0;
    // Whether a name is taken. Anything the system cannot tell about counts
    // as free: the copy, which never replaces, then tries the name and
    // gives the system's reason. A link is followed on Windows; on Linux a
    // link takes its name even when it leads nowhere.
    [[nodiscard]] virtual bool path_exists(PathView path) = 0;
    // Whether a source is not there; follows links, so a link that leads
    // nowhere is missing. By default whatever path_exists does not find.
    // Linux takes only the system's own "nothing there": a source it cannot
    // look at (behind a folder that may not be entered) is tried, and the
    // copy gives the reason.
    [[nodiscard]] virtual bool path_missing(PathView path) { return !path_exists(path); }
    // Never replaces an existing destination: a destination that exists,
    // or that another process makes meanwhile, fails with an error of the
    // kind AlreadyExists. Gives the bytes copied.
    [[nodiscard]] virtual std::expected<std::uint64_t, IoError> copy_file(PathView source,
                                                                         PathView destination) = 0;
    // From here on an interruption (Ctrl+C, a signal to stop) is noted
    // instead of ending the process at once: a copy in progress is then
    // abandoned, and the process ends as interrupted once the run returns.
    // Until then nothing has been created, and stopping at once loses nothing.
    virtual void catch_interruptions() = 0;
    // Whether an interruption has been noted.
    [[nodiscard]] virtual bool interrupted() = 0;
    // The copies begin, of these entries in this order, one place_file
    // each, until finish_copies. A platform may fill copies of later
    // entries while earlier ones are named (the Linux program does, on
    // worker threads), or show their progress.
    virtual void start_copies(const FileList& files) { static_cast<void>(files); }
    // Entry `index` of that list is placed next: what place_file then asks
    // of a source concerns that entry.
    virtual void start_entry(std::size_t index) { static_cast<void>(index); }
    // The copies are over, all placed or a stop noted: nothing of the list
    // is used any more. After a stop, a platform may end the process here.
    virtual void finish_copies() {}
    // Report lines, handed over whole or in consecutive pieces. A write that
    // fails ends the process with a message; these return only on success.
    virtual void write_out(std::string_view text) = 0;
    virtual void write_err(std::string_view text) = 0;
    // Standard error for the last words of a failed run, whose own failure
    // is of no consequence.
    virtual void write_err_best_effort(std::string_view text) = 0;
};

}  // namespace tovel
