// What the program needs of the operating system. Each platform implements
// it (src/windows/, src/linux/); tests stand in for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "path.h"

namespace tovel {

// Why an entry of the list cannot be copied: it names no local file.
enum class Refusal : std::uint8_t {
    none,
    not_local_file,    // a URI of another scheme or host, or no URI at all
    invalid_filename,  // an escaped separator or NUL, which names no file of its own
};

// The error a refused entry fails with: "Not a local file" (Unsupported),
// "Invalid filename" (InvalidInput).
[[nodiscard]] IoError refusal_error(Refusal refusal);

// One entry of the clipboard's file list, as the list gives it: the source
// path as the clipboard names it, or, for an entry that names no local
// file, the entry's own text and why it cannot be copied. The path lives in
// the list, or in the path the entry was made from.
struct FileEntry {
    FileEntry(PathView path, std::optional<IoError> refusal = std::nullopt)
        : path(path), refusal(std::move(refusal))
    {
    }
    FileEntry(const char* path) : path(path) {}
    FileEntry(const Path& path) : path(path) {}

    PathView path;
    std::optional<IoError> refusal;

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// The clipboard's file list, in its order. What the clipboard holds is
// outside input, and a list within the read's bytes may hold tens of
// millions of entries, so each entry costs its text and 4 bytes: the
// entries' text lies end to end in one buffer, and one word per entry says
// where its text ends and whether it is refused (the refusal's error is
// made when the entry is asked for). A word with an offset and a length
// would be 8 bytes: 256 MiB for 64 MiB of two-byte lines.
class FileList {
public:
    // The most text a list can hold: the word's two other bits are the
    // refusal. More is taken as memory running out.
    static constexpr std::size_t MAX_TEXT = (std::size_t{1} << 30) - 1;

    // An entry as a test writes one: a path, or a text and its refusal.
    struct Item {
        Item(const char* path) : text(path) {}
        Item(const Path& path) : text(path) {}
        Item(PathView text, Refusal refusal = Refusal::none) : text(text), refusal(refusal) {}
        PathView text;
        Refusal refusal = Refusal::none;
    };

    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = FileEntry;
        using difference_type = std::ptrdiff_t;
        using reference = FileEntry;
        using pointer = void;

        Iterator() = default;
        Iterator(const FileList* list, std::size_t index) : list_(list), index_(index) {}
        FileEntry operator*() const { return (*list_)[index_]; }
        Iterator& operator++()
        {
            ++index_;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++index_;
            return before;
        }
        friend bool operator==(const Iterator&, const Iterator&) = default;

    private:
        const FileList* list_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = Iterator;
    using const_iterator = Iterator;

    FileList() = default;
    FileList(std::initializer_list<Item> items);

    [[nodiscard]] std::size_t size() const { return ends_.size(); }
    [[nodiscard]] bool empty() const { return ends_.empty(); }
    [[nodiscard]] FileEntry operator[](std::size_t index) const;
    [[nodiscard]] Iterator begin() const { return {this, 0}; }
    [[nodiscard]] Iterator end() const { return {this, size()}; }

    // Room for so many more entries, and bytes of their text, made at once
    // and exactly.
    void reserve(std::size_t entries, std::size_t text_bytes);
    void push_back(PathView text, Refusal refusal = Refusal::none);

    // Building in place, for a reader whose every entry is at most as long
    // as the bytes it is read from (a URI and its decoded path): the list
    // takes over those bytes as its buffer, without a copy, with room for
    // exactly `entries` entries. Each entry's text is then written at
    // text_end() of data(), over bytes that have been read, and taken with
    // push_back_written; end_in_place() drops the rest of the bytes.
    [[nodiscard]] static FileList over(std::string bytes, std::size_t entries);
    [[nodiscard]] char* data() { return text_.data(); }
    [[nodiscard]] std::size_t text_end() const { return ends_.empty() ? 0 : ends_.back() & END_MASK; }
    void push_back_written(std::size_t length, Refusal refusal = Refusal::none);
    void end_in_place() { text_.resize(text_end()); }

    // The memory the list holds, its unused room included.
    [[nodiscard]] std::size_t held_bytes() const
    {
        return text_.capacity() + ends_.capacity() * sizeof(ends_[0]);
    }

    // The same entries, text and refusals alike.
    friend bool operator==(const FileList& a, const FileList& b);

private:
    static constexpr std::uint32_t END_MASK = MAX_TEXT;
    static constexpr int REFUSAL_SHIFT = 30;

    std::size_t begin_of(std::size_t index) const { return index == 0 ? 0 : ends_[index - 1] & END_MASK; }
    void add(std::size_t end, Refusal refusal);

    std::string text_;
    std::vector<std::uint32_t> ends_;
};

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
    // The list is read and is about to be shown: a platform may begin the
    // copies' work that names nothing (the Linux program fills copies of a
    // long list on worker threads from here on). start_copies follows, or
    // finish_copies alone when the run ends before its copies.
    virtual void prepare_copies(const FileList& files) { static_cast<void>(files); }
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
    // A line of the list's listing. No copy is named before the listing
    // ends, so a platform may hold its lines and write several at once
    // before any other text goes out; by default a report line like any.
    virtual void write_listing(std::string_view line) { write_out(line); }
    // Report lines, handed over whole or in consecutive pieces. A write that
    // fails ends the process with a message; these return only on success.
    virtual void write_out(std::string_view text) = 0;
    virtual void write_err(std::string_view text) = 0;
    // Standard error for the last words of a failed run, whose own failure
    // is of no consequence.
    virtual void write_err_best_effort(std::string_view text) = 0;
};

}  // namespace tovel
