/*
 * Takes Windows paths apart purely as text, without asking the file system. path_prefix recognises
 * the prefix, path_start adds a root separator or leading dot, and what follows, the body, is read
 * from the back by last_piece, one piece per call. path_last_component, path_file_name and
 * path_parent share that walk and return views into the caller's bytes, so those bytes must
 * outlive the results. The other functions join paths, convert them to and from UTF-16, and judge
 * single names.
 */
#include "windows/path.h"

#include <array>

#include "utf8.h"

namespace tovel {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Index of the first byte at or after `from` that ends a name: a backslash,
// or with `slash_too` either separator; the size when there is none.
std::size_t name_end(PathView p, std::size_t from, bool slash_too)
{
    for (std::size_t i = from; i < p.size(); ++i)
        if (p[i] == '\\' || (slash_too && p[i] == '/'))
            return i;
    return p.size();
}

// Called only after path_prefix has seen `\\?\`, so the first four bytes exist. Names here end at
// a backslash alone, because a slash is an ordinary character in them.
std::optional<PathPrefix> verbatim_prefix(PathView p, auto mapped)
{
    using Kind = PathPrefix::Kind;
    std::size_t L = p.size();
    // For `\\?\UNC\srv\share\x` the server ends at 11 and the share at 17, so the prefix covers 17
    // bytes.
    if (L >= 8 && mapped(4) == 'U' && mapped(5) == 'N' && mapped(6) == 'C' && mapped(7) == '\\') {
        std::size_t server_end = name_end(p, 8, false);
        PathPrefix prefix{Kind::verbatim_unc, p.substr(8, server_end - 8), {}, 0, server_end};
        if (server_end < L) {
            std::size_t share_end = name_end(p, server_end + 1, false);
            prefix.share = p.substr(server_end + 1, share_end - server_end - 1);
            // With an empty share the prefix stops behind the server, and the backslash there is
            // left to become the root separator.
            if (!prefix.share.empty())
                prefix.length = share_end;
        }
        return prefix;
    }
    PathView r = p.substr(4);
    // The colon must be followed by a separator or the end: `\\?\C:x` is no drive but a plain
    // verbatim name, "C:x". The length 6 is the four bytes in front plus letter and colon.
    if ((r.size() == 2 || (r.size() > 2 && is_separator(r[2]))) && is_ascii_letter(r[0]) &&
        r[1] == ':')
        return PathPrefix{Kind::verbatim_drive, {}, {}, upper(r[0]), 6};
    std::size_t end = name_end(p, 4, false);
    return PathPrefix{Kind::verbatim, p.substr(4, end - 4), {}, 0, end};
}

// How a path divides at its start: prefix, root separator, leading dot.
struct PathStart {
    std::optional<PathPrefix> prefix;
    bool root_separator = false;
    bool leading_dot = false;

    std::size_t prefix_length() const { return prefix ? prefix->length : 0; }
    bool verbatim() const { return prefix && prefix->is_verbatim(); }
    // Where the body begins.
    std::size_t body_start() const { return prefix_length() + root_separator + leading_dot; }
    // After a verbatim prefix a slash belongs to the name and divides nothing.
    bool is_body_separator(char c) const { return c == '\\' || (c == '/' && !verbatim()); }
};

PathStart path_start(PathView p)
{
    PathStart start;
    start.prefix = path_prefix(p);
    std::size_t at = start.prefix_length();
    start.root_separator = at < p.size() && is_separator(p[at]);
    // A bare drive prefix implies no root, so `C:x` stays without one, while the other prefixes
    // count as rooted even with nothing behind them.
    bool has_root = start.root_separator || (start.prefix && start.prefix->implies_root());
    PathView after = p.substr(at);
    // Only a path without a root keeps its first "." as a component: `.\a` has one, `\.\a` has
    // none.
    start.leading_dot =
        !has_root && (after == "." || (after.size() >= 2 && after[0] == '.' && is_separator(after[1])));
    return start;
}

// The last piece of p[0, end) after the body start, and where the text in
// front of it (without the separator between them) ends.
struct Piece {
    std::string_view text;
    std::size_t front_end;
};

// Needs end to be at or behind the body start, or the lengths would wrap. In `a\b.txt` the call
// with end 7 gives "b.txt" and front_end 1; the next, with end 1, gives "a" and front_end 0.
// front_end is less than end whenever end lies behind the body start, so the callers' loops
// finish.
Piece last_piece(PathView p, std::size_t end, const PathStart& start)
{
    std::size_t s = start.body_start();
    for (std::size_t i = end; i > s; --i)
        if (start.is_body_separator(p[i - 1]))
            return {p.substr(i, end - i), i - 1};
    return {p.substr(s, end - s), s};
}

// Doubled or trailing separators give empty pieces, which mean nothing. A "." is dropped too,
// except in a verbatim path, where it remains a component.
bool skipped_piece(std::string_view piece, const PathStart& start)
{
    return piece.empty() || (piece == "." && !start.verbatim());
}

}  // namespace

std::optional<PathPrefix> path_prefix(PathView p)
{
    using Kind = PathPrefix::Kind;
    std::size_t L = p.size();
    auto mapped = [&](std::size_t i) { return p[i] == '/' ? '\\' : p[i]; };

    if (L >= 2 && mapped(0) == '\\' && mapped(1) == '\\') {
        if (L >= 4 && mapped(2) == '.' && mapped(3) == '\\') {
            std::size_t end = name_end(p, 4, true);
            return PathPrefix{Kind::device, p.substr(4, end - 4), {}, 0, end};
        }
        // The verbatim form must be written with backslashes alone. `//?/C:/x` therefore goes on
        // to the UNC rule below, as server "?" and share "C:".
        if (L >= 4 && mapped(2) == '?' && mapped(3) == '\\' && p.substr(0, 4).find('/') == PathView::npos)
            return verbatim_prefix(p, mapped);
        std::size_t server_end = name_end(p, 2, true);
        // Server and share must both be there: `\\server` has no prefix, and its first backslash
        // then counts as a root separator.
        if (server_end == L || server_end == 2)
            return std::nullopt;
        std::size_t share_end = name_end(p, server_end + 1, true);
        if (share_end == server_end + 1)
            return std::nullopt;
        return PathPrefix{Kind::unc, p.substr(2, server_end - 2),
                          p.substr(server_end + 1, share_end - server_end - 1), 0, share_end};
    }
    if (L >= 2 && p[1] == ':' && is_ascii_letter(p[0]))
        return PathPrefix{Kind::drive, {}, {}, upper(p[0]), 2};
    return std::nullopt;
}

LastComponent path_last_component(PathView p)
{
    using Kind = PathComponent::Kind;
    PathStart start = path_start(p);
    std::size_t end = p.size();

    // Trailing separators and dots fall away first: `C:\a\.\` passes over an empty piece and ".",
    // then gives the name "a" with `C:\` in front.
    while (end > start.body_start()) {
        Piece piece = last_piece(p, end, start);
        end = piece.front_end;
        if (skipped_piece(piece.text, start))
            continue;
        Kind kind = piece.text == "." ? Kind::dot : piece.text == ".." ? Kind::dot_dot : Kind::name;
        return {PathComponent{kind, piece.text}, p.substr(0, end)};
    }

    // The body is used up, so what stands before it is given from back to front: the root ahead of
    // the prefix.
    std::size_t prefix_end = start.prefix_length();
    if (start.root_separator)
        return {PathComponent{Kind::root, p.substr(prefix_end, 1)}, p.substr(0, prefix_end)};
    // These prefixes are rooted without a separator, so the root is reported with empty text and
    // the whole prefix stays in front. A verbatim prefix gets no such root and is itself the last
    // component.
    if (start.prefix && (start.prefix->kind == PathPrefix::Kind::device ||
                         start.prefix->kind == PathPrefix::Kind::unc))
        return {PathComponent{Kind::root, {}}, p.substr(0, end)};
    if (start.prefix)
        return {PathComponent{Kind::prefix, p.substr(0, end)}, p.substr(0, 0)};
    if (start.leading_dot)
        return {PathComponent{Kind::dot, p.substr(prefix_end, 1)}, p.substr(0, prefix_end)};
    return {std::nullopt, p.substr(0, end)};
}

std::optional<std::string_view> path_file_name(PathView p)
{
    LastComponent last = path_last_component(p);
    if (last.component && last.component->kind == PathComponent::Kind::name)
        return last.component->text;
    return std::nullopt;
}

// A root, a prefix or an empty path has no parent, but a single name such as "a" has one: the
// empty path.
std::optional<PathView> path_parent(PathView p)
{
    using Kind = PathComponent::Kind;
    LastComponent last = path_last_component(p);
    if (!last.component || last.component->kind == Kind::root || last.component->kind == Kind::prefix)
        return std::nullopt;
    PathStart start = path_start(p);
    std::size_t end = last.front.size();
    // Trims what separated the parent from the last component, so `a\\.\b` gives "a". Stopping at
    // the body start keeps the root: the parent of `C:\a` is `C:\`.
    while (end > start.body_start()) {
        Piece piece = last_piece(p, end, start);
        if (!skipped_piece(piece.text, start))
            break;
        end = piece.front_end;
    }
    return p.substr(0, end);
}

Path path_join(PathView base, PathView part)
{
    auto base_prefix = path_prefix(base);
    // "C:" and "x" must give `C:x`; a backslash between them would turn a path relative to the
    // drive into one from its root.
    bool base_is_drive = base.size() == 2 && base_prefix && base_prefix->kind == PathPrefix::Kind::drive;
    bool needs_separator = !base.empty() && !is_separator(base.back()) && !base_is_drive;

    // Tested before the root rule, since a part like `\\srv\share` begins with a separator too.
    if (path_prefix(part))
        return Path(part);
    if (!part.empty() && is_separator(part[0]))
        return Path(base.substr(0, base_prefix ? base_prefix->length : 0)).append(part);
    Path joined(base);
    // This also happens for an empty part, so "a" joined with "" gives `a\`.
    if (needs_separator)
        joined += '\\';
    joined += part;
    return joined;
}

// A check rather than a conversion: the result views the same bytes as p.
std::optional<std::string_view> path_to_utf8(PathView p)
{
    for (std::size_t i = 0; i < p.size();) {
        auto c = utf8_decode(p.substr(i), Surrogates::refuse);
        if (!c)
            return std::nullopt;
        i += c->length;
    }
    return p;
}

// Bytes that are not generalized UTF-8 cannot come from Windows, but a
// Path is only bytes: they show as U+FFFD, one for each byte, and convert to
// U+FFFD as well, so neither operation can fail on them.
std::string path_display(PathView p)
{
    std::string shown;
    shown.reserve(p.size());
    for (std::size_t i = 0; i < p.size();) {
        auto c = utf8_decode(p.substr(i), Surrogates::allow);
        if (!c || (c->code_point >= 0xD800 && c->code_point <= 0xDFFF))
            shown += REPLACEMENT_CHARACTER;
        else
            shown += p.substr(i, c->length);
        // Stepping one byte past an undecodable one keeps the loop moving.
        i += c ? c->length : 1;
    }
    return shown;
}

std::expected<std::u16string, IoError> path_to_wide(PathView p)
{
    std::u16string wide;
    wide.reserve(p.size() + 1);
    for (std::size_t i = 0; i < p.size();) {
        auto c = utf8_decode(p.substr(i), Surrogates::allow);
        char32_t cp = c ? c->code_point : 0xFFFD;
        i += c ? c->length : 1;
        // Windows reads these strings up to the first 0 unit, so a NUL inside would silently name
        // a shorter path.
        if (cp == 0)
            return std::unexpected(IoError::classified(ErrorKind::InvalidInput,
                                                       "strings passed to WinAPI cannot contain NULs"));
        // U+1D11E leaves 0xD11E, whose upper bits 0x34 and lower ten bits 0x11E give the pair D834
        // DD1E. A lone surrogate takes the other branch and keeps its value.
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (cp >> 10));
            wide += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            wide += static_cast<char16_t>(cp);
        }
    }
    wide += u'\0';
    return wide;
}

Path path_from_wide(std::u16string_view units) { return *utf16_to_utf8(units, LoneSurrogate::keep); }

// A separator would lead out of the folder; a colon names a drive or an
// alternate data stream.
bool path_name_is_unsafe(std::string_view name) { return name.find_first_of("/\\:") != std::string_view::npos; }

// Windows opens the device, not a file, for CON, PRN, AUX, NUL, COM1-9 and
// LPT1-9, in any case and with any extension ("nul.txt" too).
bool path_name_is_reserved(std::string_view name)
{
    // Cut at the first dot, not the last, so "nul.tar.gz" is still "nul"; the spaces go next, so
    // "NUL .txt" matches as well.
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base)
        c = upper(c);
    static constexpr std::array<std::string_view, 4> PLAIN = {"CON", "PRN", "AUX", "NUL"};
    for (auto device : PLAIN)
        if (base == device)
            return true;
    // The exact length keeps longer names such as "COM10" or "COMMON" usable.
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
           base[3] <= '9';
}

}  // namespace tovel
