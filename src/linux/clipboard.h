// The desktop clipboard's file list on Linux: read from a Wayland compositor
// (data-control) or an X server (the CLIPBOARD selection), then decoded from
// its URIs.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "linux/read_budget.h"
#include "services.h"

namespace tovel {

// The types a file manager's "Copy" offers. GNOME's and MATE's hold a first
// line "copy" or "cut", then one URI a line.
inline constexpr std::string_view GNOME_COPIED_FILES = "x-special/gnome-copied-files";
inline constexpr std::string_view MATE_COPIED_FILES = "x-special/mate-copied-files";
inline constexpr std::string_view URI_LIST = "text/uri-list";
// Every file-list type a reader asks for, in the order they are taken. The
// URI list first: every file manager offers it, the others hold no file it
// lacks, and PCManFM on Wayland answers GNOME's type of a cut list with
// nothing and drops the list.
inline constexpr std::string_view FILE_LIST_TYPES[] = {URI_LIST, GNOME_COPIED_FILES, MATE_COPIED_FILES};

// How long the owner of the selection has to answer each request, and to
// send each further piece of its data.
inline constexpr std::chrono::milliseconds CLIPBOARD_WAIT{1000};

// What a clipboard gave: the type taken and its bytes.
struct SelectionData {
    std::string type;
    std::string bytes;
};

struct SelectionUnavailable {
    enum class Why {
        no_server,     // no display or compositor to ask (or it lacks the protocol)
        no_answer,     // the owner or the server did not answer in time, stopped midway, or sent too much
        no_file_list,  // reached, but nothing offers a file list (only text, or nothing)
        // A compositor that answers but offers no data-control protocol
        // (GNOME's): X11 is asked next, and the cause is told whenever X11
        // gives no file list either.
        no_data_control,
    };
    Why why;
    std::string cause;  // for all but no_file_list: one line for the user
};

// The first of the file-list types that the offered types hold.
std::optional<std::string_view> choose_file_list_type(std::span<const std::string> offered);

// What the owner gave for one type: its bytes, none when it refused, or
// the failure that ends the read.
using TypeAnswer = std::expected<std::optional<std::string>, SelectionUnavailable>;
using TypeAsk = std::function<TypeAnswer(std::string_view type)>;

// The file list among the offered types, asked for in the order of
// FILE_LIST_TYPES: an empty answer and a refusal are passed over for the
// next type offered. The first empty answer stands when no later one
// holds bytes; a failure ends the read. Nothing offered, or every type
// refused: no_file_list.
[[nodiscard]] std::expected<SelectionData, SelectionUnavailable> take_file_list(std::span<const std::string> offered,
                                                                              const TypeAsk& ask);

// The entries of a file list of the given type. Local file: URIs become
// their decoded paths; any other entry stays as it is with the reason it
// cannot be copied. host_name is this machine's name. The list is built in
// the bytes themselves, which it takes over.
FileList parse_file_list(std::string_view type, std::string bytes, std::string_view host_name);

// Each reader asks its server once, within what is left of the budget;
// none is told apart from the others except by its result.
[[nodiscard]] std::expected<SelectionData, SelectionUnavailable> read_wayland_selection(ReadBudget& budget);
[[nodiscard]] std::expected<SelectionData, SelectionUnavailable> read_x11_selection(ReadBudget& budget);

// The whole read: Wayland, then X11; the file list of the first that has one.
[[nodiscard]] std::expected<FileList, ClipboardUnavailable> read_clipboard_files();

// The whole read over the given readers, both within the one budget: the
// X11 reader is asked only when there is no Wayland compositor to ask, or
// one without data-control. The failure's cause names every server that
// could not be asked or did not answer, in the order tried. x_display is
// the display the X11 reader asks (DISPLAY), to name it.
using SelectionReader = std::function<std::expected<SelectionData, SelectionUnavailable>(ReadBudget&)>;
[[nodiscard]] std::expected<FileList, ClipboardUnavailable> read_clipboard_files(
    const SelectionReader& wayland, const SelectionReader& x11, std::string_view host_name,
    std::string_view x_display, ReadBudget& budget);

// A value from the environment (DISPLAY, WAYLAND_DISPLAY, WAYLAND_SOCKET)
// in double quotes, for a cause line: shown as a name is, never obeyed.
std::string quoted_for_cause(std::string_view value);

// This machine's name, or empty when the system does not tell it.
std::string this_host_name();

}  // namespace tovel
