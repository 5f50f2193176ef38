// POSIX path names: "/" is the only separator and there are no prefixes. A
// name is bytes; it need not be UTF-8.
#include "path.h"

#include "utf8.h"

namespace tovel {
namespace {

// Where the components begin: after a root "/" or a leading "." piece,
// which are components of their own.
std::size_t body_start(PathView p)
{
    if (p.starts_with('/'))
        return 1;
    if (p == "." || p.starts_with("./"))
        return 1;
    return 0;
}

bool skipped_piece(std::string_view piece) { return piece.empty() || piece == "."; }

// The last piece of p[0, end) at or after the body start, and where the
// text in front of it (without the separator between them) ends.
struct Piece {
    std::string_view text;
    std::size_t front_end;
};

Piece last_piece(PathView p, std::size_t end, std::size_t start)
{
    std::size_t slash = p.substr(0, end).rfind('/');
    if (slash == std::string_view::npos || slash < start)
        return {p.substr(start, end - start), start};
    return {p.substr(slash + 1, end - slash - 1), slash};
}

// The last piece that counts (neither empty nor "."), and where the text in
// front of it ends; none when the body holds no such piece.
std::optional<Piece> last_counted_piece(PathView p)
{
    std::size_t start = body_start(p);
    std::size_t end = p.size();
    while (end > start) {
        Piece piece = last_piece(p, end, start);
        if (!skipped_piece(piece.text))
            return piece;
        end = piece.front_end;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> path_file_name(PathView p)
{
    auto piece = last_counted_piece(p);
    if (!piece || piece->text == "..")
        return std::nullopt;
    return piece->text;
}

std::optional<PathView> path_parent(PathView p)
{
    std::size_t start = body_start(p);
    std::size_t end;
    if (auto piece = last_counted_piece(p))
        end = piece->front_end;
    else if (start == 1 && p[0] == '.')
        end = 0;  // the leading "." is the last component
    else
        return std::nullopt;  // "/" or the empty path
    // Drop the empty and "." pieces in front of the last component.
    while (end > start) {
        Piece piece = last_piece(p, end, start);
        if (!skipped_piece(piece.text))
            break;
        end = piece.front_end;
    }
    return p.substr(0, end);
}

Path path_join(PathView base, PathView part)
{
    if (part.starts_with('/'))
        return Path(part);
    Path joined(base);
    if (!base.empty() && !base.ends_with('/'))
        joined += '/';
    joined += part;
    return joined;
}

// A name is bytes, and a numbered name keeps them as they are.
std::optional<std::string_view> path_to_utf8(PathView p) { return p; }

// A name comes from another program: it is shown, never obeyed.
std::string path_display(PathView p) { return utf8_for_terminal(p); }

// A name cannot hold "/"; a NUL would end it early at the system call.
bool path_name_is_unsafe(std::string_view name) { return name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos; }

bool path_name_is_reserved(std::string_view) { return false; }

}  // namespace tovel
