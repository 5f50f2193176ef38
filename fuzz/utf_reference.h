// UTF-8 to UTF-16, written here on its own so that a check does not share a
// fault with the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The UTF-16 units of well-formed UTF-8, or none. With lone_surrogates, the
// three-byte form of a surrogate is taken as that unit (the generalized
// UTF-8 of a Path), but a lead surrogate's form directly followed by a trail
// surrogate's is still refused: a Path holds such a pair as four bytes.
inline std::optional<std::u16string> reference_utf16(std::string_view s, bool lone_surrogates)
{
    std::u16string units;
    bool after_lead = false;
    for (std::size_t i = 0; i < s.size();) {
        auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
        std::size_t n = b(0) < 0x80 ? 1 : (b(0) >> 5) == 0x6 ? 2 : (b(0) >> 4) == 0xE ? 3 : (b(0) >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return std::nullopt;
        std::uint32_t cp = n == 1 ? b(0) : n == 2 ? b(0) & 0x1F : n == 3 ? b(0) & 0x0F : b(0) & 0x07;
        for (std::size_t k = 1; k < n; ++k) {
            if ((b(k) & 0xC0) != 0x80)
                return std::nullopt;
            cp = cp << 6 | (b(k) & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF)
            return std::nullopt;
        bool lead = cp >= 0xD800 && cp <= 0xDBFF;
        bool trail = cp >= 0xDC00 && cp <= 0xDFFF;
        if ((lead || trail) && (!lone_surrogates || (trail && after_lead)))
            return std::nullopt;
        after_lead = lead;
        if (cp > 0xFFFF) {
            units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return units;
}
