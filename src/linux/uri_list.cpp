// The file lists that Linux file managers put on the clipboard, decoded
// from their URIs into local paths.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "linux/clipboard.h"

namespace tovel {
namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

FileEntry not_local(std::string_view uri)
{
    return FileEntry(Path(uri), IoError::classified(ErrorKind::Unsupported, "Not a local file"));
}

FileEntry invalid_filename(std::string_view uri)
{
    return FileEntry(Path(uri), IoError::classified(ErrorKind::InvalidInput, "Invalid filename"));
}

// The path of a local file: URI, or none for any other URI.
std::optional<std::string_view> local_path_part(std::string_view uri, std::string_view host_name)
{
    constexpr std::string_view scheme = "file:";
    if (uri.size() < scheme.size() || !equal_ignoring_ascii_case(uri.substr(0, scheme.size()), scheme))
        return std::nullopt;
    std::string_view rest = uri.substr(scheme.size());
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view host = rest.substr(0, slash);
        bool local = host.empty() || equal_ignoring_ascii_case(host, "localhost") ||
                     (!host_name.empty() && equal_ignoring_ascii_case(host, host_name));
        if (!local || slash == std::string_view::npos)
            return std::nullopt;
        return rest.substr(slash);
    }
    // KDE writes file:/path, without an authority.
    if (rest.starts_with('/'))
        return rest;
    return std::nullopt;
}

FileEntry decode_entry(std::string_view uri, std::string_view host_name)
{
    std::optional<std::string_view> part = local_path_part(uri, host_name);
    if (!part)
        return not_local(uri);
    Path path;
    path.reserve(part->size());
    for (std::size_t i = 0; i < part->size(); ++i) {
        char c = (*part)[i];
        // A '%' that starts no escape is an ordinary character, as URL
        // parsers take it: "100%.txt" from a hand-made list still names
        // its file, and no escape is invented from it.
        if (c == '%' && i + 2 < part->size() && hex_value((*part)[i + 1]) >= 0 &&
            hex_value((*part)[i + 2]) >= 0) {
            c = static_cast<char>(hex_value((*part)[i + 1]) * 16 + hex_value((*part)[i + 2]));
            // An escaped separator would name another file than the one
            // the list means; a NUL cannot be passed to the system.
            if (c == '/' || c == '\0')
                return invalid_filename(uri);
            i += 2;
        } else if (c == '\0') {
            return invalid_filename(uri);
        }
        path.push_back(c);
    }
    return FileEntry(std::move(path));
}

}  // namespace

std::optional<std::string_view> choose_file_list_type(std::span<const std::string> offered)
{
    for (std::string_view wanted : FILE_LIST_TYPES) {
        if (std::ranges::find(offered, wanted) != offered.end())
            return wanted;
    }
    return std::nullopt;
}

FileList parse_file_list(std::string_view type, std::string_view bytes, std::string_view host_name)
{
    // Some owners hand over the list with a C string's terminator.
    while (bytes.ends_with('\0'))
        bytes.remove_suffix(1);

    bool gnome = type == GNOME_COPIED_FILES;
    bool first_line = true;
    FileList files;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);

        bool is_first = std::exchange(first_line, false);
        if (line.empty())
            continue;
        // The first line tells whether the files were copied or cut; both
        // are copied, and a source is never moved.
        if (gnome && is_first && (line == "copy" || line == "cut"))
            continue;
        if (!gnome && line.starts_with('#'))
            continue;
        files.push_back(decode_entry(line, host_name));
    }
    return files;
}

}  // namespace tovel
