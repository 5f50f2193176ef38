// Windows path names as text: prefixes, components, file name, stem,
// extension, parent, joining, display, and the UTF-16 conversions.
//
// A Path holds generalized UTF-8: UTF-8, except that a UTF-16 surrogate
// without its partner is stored as its own three-byte form (ED A0..BF xx).
// Every UTF-8 string is a Path as it stands. The rules look only at ASCII
// bytes, so they always cut between whole characters.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "../path.h"

namespace tovel {

struct PathPrefix {
    enum class Kind { verbatim, verbatim_unc, verbatim_drive, device, unc, drive };
    Kind kind;
    // verbatim, device: the name; verbatim_unc, unc: server and share;
    // verbatim_drive, drive: the letter in upper case.
    std::string_view name;
    std::string_view share;
    char drive = 0;
    // How many bytes of the path the prefix covers.
    std::size_t length = 0;

    bool implies_root() const { return kind != Kind::drive; }
    bool is_verbatim() const
    {
        return kind == Kind::verbatim || kind == Kind::verbatim_unc ||
               kind == Kind::verbatim_drive;
    }
};

struct PathComponent {
    enum class Kind { prefix, root, dot, dot_dot, name };
    Kind kind;
    // name: its text; prefix: the raw text it covers; otherwise the bytes.
    std::string_view text;
};

struct LastComponent {
    std::optional<PathComponent> component;  // none for a path without any
    PathView front;                          // what stands in front of it
};

std::optional<PathPrefix> path_prefix(PathView p);
LastComponent path_last_component(PathView p);

// The rules of path.h, for Windows: the file name never holds a separator
// of the path's own kind; path_join inserts a backslash, a part with a
// prefix replaces base, a part with a root keeps only base's prefix;
// path_to_utf8 gives none for a path holding a lone surrogate, and
// path_display shows each one as U+FFFD. A name holding a separator or a
// colon is unsafe, and CON, NUL, COM1 and the like are reserved.

// UTF-16 ending in one 0 unit, which size() counts; a path holding U+0000
// is refused.
std::expected<std::u16string, IoError> path_to_wide(PathView p);
// Never fails: lone surrogates are kept in their own three-byte form.
Path path_from_wide(std::u16string_view units);

}  // namespace tovel
