// The file lists that Linux file managers put on the clipboard, decoded
// from their URIs into local paths.
#include <algorithm>
#include <cstring>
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

// Whether the '%' at i starts an escape. One that starts none is an
// ordinary character, as URL parsers take it: "100%.txt" from a hand-made
// list still names its file, and no escape is invented from it.
bool starts_escape(std::string_view part, std::size_t i)
{
    return part[i] == '%' && i + 2 < part.size() && hex_value(part[i + 1]) >= 0 && hex_value(part[i + 2]) >= 0;
}

char escaped_byte(std::string_view part, std::size_t i)
{
    return static_cast<char>(hex_value(part[i + 1]) * 16 + hex_value(part[i + 2]));
}

// How an entry is taken: the path part of a local file: URI, still
// escaped, or why it is refused.
struct Taken {
    Refusal refusal = Refusal::none;
    std::string_view part;
};

Taken take_entry(std::string_view uri, std::string_view host_name)
{
    std::optional<std::string_view> part = local_path_part(uri, host_name);
    if (!part)
        return {Refusal::not_local_file, {}};
    // A NUL cannot be passed to the system; an escaped separator would name
    // another file than the one the list means.
    if (part->find('\0') != std::string_view::npos)
        return {Refusal::invalid_filename, {}};
    for (std::size_t i = part->find('%'); i != std::string_view::npos; i = part->find('%', i + 1)) {
        if (!starts_escape(*part, i))
            continue;
        char c = escaped_byte(*part, i);
        if (c == '/' || c == '\0')
            return {Refusal::invalid_filename, {}};
        i += 2;
    }
    return {Refusal::none, *part};
}

// Decodes a path part's escapes into `out`, which lies at or before the
// part's own bytes: each byte is written only once the bytes it comes from
// have been read. The bytes between escapes are moved a run at a time.
// Gives the length.
std::size_t decode_path(std::string_view part, char* out)
{
    std::size_t length = 0;
    std::size_t i = 0;
    while (i < part.size()) {
        std::size_t run_end = std::min(part.find('%', i), part.size());
        std::memmove(out + length, part.data() + i, run_end - i);
        length += run_end - i;
        i = run_end;
        if (i == part.size())
            break;
        if (starts_escape(part, i)) {
            out[length++] = escaped_byte(part, i);
            i += 3;
        } else {
            out[length++] = '%';
            ++i;
        }
    }
    return length;
}

// Calls each(line) for every line of the list that is an entry, without
// its line end, in order.
template <class Each>
void for_each_entry_line(std::string_view type, std::string_view bytes, Each each)
{
    bool copied_files = type == GNOME_COPIED_FILES || type == MATE_COPIED_FILES;
    bool first_line = true;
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
        if (copied_files && is_first && (line == "copy" || line == "cut"))
            continue;
        if (!copied_files && line.starts_with('#'))
            continue;
        each(line);
    }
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

FileList parse_file_list(std::string_view type, std::string bytes, std::string_view host_name)
{
    // Some owners hand over the list with a C string's terminator.
    while (bytes.ends_with('\0'))
        bytes.pop_back();

    // The entries are counted first, so that their words take exactly the
    // room they need; then each is written over the bytes it was read
    // from, its decoded path never longer than its URI.
    std::size_t count = 0;
    for_each_entry_line(type, bytes, [&](std::string_view) { ++count; });
    const std::size_t size = bytes.size();
    FileList files = FileList::over(std::move(bytes), count);
    char* buffer = files.data();
    for_each_entry_line(type, std::string_view(buffer, size), [&](std::string_view line) {
        char* out = buffer + files.text_end();
        Taken taken = take_entry(line, host_name);
        if (taken.refusal != Refusal::none) {
            std::memmove(out, line.data(), line.size());
            files.push_back_written(line.size(), taken.refusal);
        } else {
            files.push_back_written(decode_path(taken.part, out));
        }
    });
    files.end_in_place();
    return files;
}

}  // namespace tovel
