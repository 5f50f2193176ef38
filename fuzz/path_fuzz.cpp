// Any bytes as a Path, and any UTF-16 units through path_from_wide: the
// path rules must not crash and must keep the invariants below.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "utf_reference.h"
#include "windows/path.h"

namespace {

using tovel::PathView;

// In a verbatim path '/' is an ordinary character and may be part of a name.
bool is_body_separator(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }

bool is_generalized_utf8(std::string_view s, bool lone_surrogates)
{
    return reference_utf16(s, lone_surrogates).has_value();
}

// Compares addresses, not text: a result must be cut from the caller's own bytes, beginning at
// their start. An empty part may point anywhere.
bool is_prefix_view(PathView whole, PathView part)
{
    return part.size() <= whole.size() && (part.empty() || part.data() == whole.data());
}

bool is_view_into(PathView whole, PathView part)
{
    return part.empty() ||
           (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// Holds the path functions against each other and against the reference decoder, for bytes that
// need not be valid text.
void check_path(PathView p)
{
    auto prefix = tovel::path_prefix(p);
    if (prefix)
        CHECK(prefix->length <= p.size());
    bool verbatim = prefix && prefix->is_verbatim();

    auto last = tovel::path_last_component(p);
    CHECK(is_prefix_view(p, last.front));
    if (last.component)
        CHECK(is_view_into(p, last.component->text));

    auto name = tovel::path_file_name(p);
    auto stem = tovel::path_stem(p);
    auto extension = tovel::path_extension(p);
    if (name) {
        CHECK(!name->empty());
        CHECK(is_view_into(p, *name));
        for (char c : *name)
            CHECK(!is_body_separator(c, verbatim));
        CHECK(stem.has_value());
        // Stem and extension must give back the name exactly. An extension that is present but
        // empty still adds its dot, so "a" and "" rebuild "a.".
        std::string rebuilt(*stem);
        if (extension)
            rebuilt.append(".").append(*extension);
        CHECK(rebuilt == *name);
    } else {
        CHECK(!stem && !extension);
    }

    if (auto parent = tovel::path_parent(p))
        CHECK(is_prefix_view(p, *parent));

    // Whatever the bytes, the displayed form must be strict UTF-8, without even a lone surrogate.
    std::string shown = tovel::path_display(p);
    CHECK(is_generalized_utf8(shown, false));
    bool valid = is_generalized_utf8(p, true);
    // Valid only in the generalized form means that the path holds a lone surrogate, which strict
    // UTF-8 cannot express.
    if (valid && !is_generalized_utf8(p, false))
        CHECK(!tovel::path_to_utf8(p));
    if (is_generalized_utf8(p, false)) {
        CHECK(shown == p);
        auto text = tovel::path_to_utf8(p);
        CHECK(text && *text == p);
    }

    auto wide = tovel::path_to_wide(p);
    if (valid) {
        bool has_nul = p.find('\0') != PathView::npos;
        // Exactly one of the two must be true: a valid path converts unless it contains a NUL,
        // which would end the wide string early.
        CHECK(wide.has_value() != has_nul);
        if (wide) {
            CHECK(!wide->empty() && wide->back() == u'\0');
            std::u16string_view units(wide->data(), wide->size() - 1);
            CHECK(units.find(u'\0') == std::u16string_view::npos);
            // The reference has a value here, since valid came from the same call with the same
            // arguments.
            CHECK(units == *reference_utf16(p, true));
            CHECK(tovel::path_from_wide(units) == p);
        } else {
            CHECK(wide.error().kind() == tovel::ErrorKind::InvalidInput);
        }
    } else if (wide) {
        // For malformed bytes both success and an error are accepted; only the terminator of a
        // result is checked.
        CHECK(!wide->empty() && wide->back() == u'\0');
    }

    if (name) {
        tovel::Path joined = tovel::path_join(".", *name);
        CHECK(joined.ends_with(*name));
    }
}

// Any units, lone surrogates included, must become a valid generalized path and convert back
// unchanged unless they hold a NUL. Passing that path to check_path exercises its checks for valid
// paths, which arbitrary bytes often miss.
void check_units(std::u16string_view units)
{
    tovel::Path p = tovel::path_from_wide(units);
    CHECK(is_generalized_utf8(p, true));
    auto wide = tovel::path_to_wide(p);
    bool has_nul = units.find(u'\0') != std::u16string_view::npos;
    CHECK(wide.has_value() != has_nul);
    if (wide)
        CHECK(*wide == std::u16string(units) + u'\0');
    check_path(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_path(PathView(reinterpret_cast<const char*>(data), size));
    // An odd last byte is left out: 5 bytes give 2 units.
    std::u16string units(size / 2, u'\0');
    // The low byte comes first, so 0x41 0x00 is U+0041 whatever the machine's byte order or the
    // alignment of data.
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    check_units(units);
    return 0;
}
