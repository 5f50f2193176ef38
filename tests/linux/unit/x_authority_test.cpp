// The cookie taken from an X authority file's bytes.
#include <gtest/gtest.h>

#include <string>

#include "linux/x_authority.h"

namespace tovel {
namespace {

// One record: its family, then each field with its big-endian length.
std::string record(std::uint16_t family, std::string_view address, std::string_view number,
                   std::string_view data, std::string_view name = MIT_MAGIC_COOKIE)
{
    // The high byte comes first, so 18 becomes 00 12. Two bytes hold lengths up to 65535.
    auto two = [](std::size_t n) { return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)}; };
    std::string r = two(family);
    // The name goes before the data in the file, although it comes last in the parameters so that
    // it can have a default.
    for (std::string_view field : {address, number, name, data})
        r += two(field.size()) + std::string(field);
    return r;
}

TEST(XAuthority, TheFileXauthWrites)
{
    // As `xauth add box/unix:7 ...` and `xauth add 10.1.2.3:0 ...` wrote it.
    const std::string file(
        "\x01\x00\x00\x03" "box" "\x00\x01" "7" "\x00\x12" "MIT-MAGIC-COOKIE-1"
        "\x00\x10" "\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff"
        "\x00\x00\x00\x04" "\x0a\x01\x02\x03" "\x00\x01" "0" "\x00\x12" "MIT-MAGIC-COOKIE-1"
        "\x00\x10" "\xff\xee\xdd\xcc\xbb\xaa\x99\x88\x77\x66\x55\x44\x33\x22\x11\x00",
        97);
    // The cookie begins with a NUL, so its length is given: without the 16, the string would end
    // before its first byte.
    EXPECT_EQ(find_x_cookie(file, X_FAMILY_LOCAL, "box", "7"),
              std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
    EXPECT_EQ(find_x_cookie(file, X_FAMILY_INTERNET, "\x0a\x01\x02\x03", "0"),
              std::string("\xff\xee\xdd\xcc\xbb\xaa\x99\x88\x77\x66\x55\x44\x33\x22\x11\x00", 16));
    // Display "0" and the address "box" are both in the file, but in different records. Family,
    // address and number have to match within one record.
    EXPECT_EQ(find_x_cookie(file, X_FAMILY_LOCAL, "box", "0"), std::nullopt);
    EXPECT_EQ(find_x_cookie(file, X_FAMILY_INTERNET, "box", "7"), std::nullopt);
}

TEST(XAuthority, TheFirstRecordThatServesTheDisplay)
{
    const std::string local = record(X_FAMILY_LOCAL, "box", "7", "local");
    struct Case {
        const char* what;
        std::string file;
        // No value means that no record serves the display; an empty string is a cookie that was
        // found and has no bytes.
        std::optional<std::string> cookie;  // for local "box", display 7
    };
    // In "after a record cut short" the 12 bytes kept end with a name length of 18. Read field by
    // field, that name takes the first 18 bytes of `local`, and the next two, "GI", make a length
    // of 18249, far past the end. The good record behind the cut is therefore never seen.
    const Case cases[] = {
        {"empty", "", std::nullopt},
        {"its own", local, "local"},
        {"the first of two", record(X_FAMILY_LOCAL, "box", "7", "one") + record(X_FAMILY_LOCAL, "box", "7", "two"),
         "one"},
        {"after other displays and hosts",
         record(X_FAMILY_LOCAL, "box", "8", "8") + record(X_FAMILY_LOCAL, "boxes", "7", "other host") +
             record(X_FAMILY_INTERNET, "box", "7", "other family") + local,
         "local"},
        {"any display", record(X_FAMILY_LOCAL, "box", "", "any"), "any"},
        {"any host", record(X_FAMILY_WILD, "elsewhere", "7", "wild"), "wild"},
        {"another kind is passed over",
         record(X_FAMILY_LOCAL, "box", "7", "xdm", "XDM-AUTHORIZATION-1") + local, "local"},
        {"an empty cookie", record(X_FAMILY_LOCAL, "box", "7", ""), ""},
        {"a cookie with NULs", record(X_FAMILY_LOCAL, "box", "7", std::string("\0\1\0", 3)),
         std::string("\0\1\0", 3)},
        // A record cut short ends the file, wherever it is cut.
        {"cut in its data", local.substr(0, local.size() - 1), std::nullopt},
        {"cut in a length", local.substr(0, 7), std::nullopt},
        {"cut in its family", std::string("\x01", 1), std::nullopt},
        {"after a record cut short", record(X_FAMILY_LOCAL, "box", "8", "8").substr(0, 12) + local, std::nullopt},
        {"before a record cut short", local + record(X_FAMILY_LOCAL, "box", "8", "8").substr(0, 5), "local"},
        // A length past the end names no field of the next record.
        {"a length past the end", std::string("\x01\x00\xff\xff", 4) + local, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(find_x_cookie(c.file, X_FAMILY_LOCAL, "box", "7"), c.cookie);
    }
}

TEST(XAuthority, WhichFile)
{
    // A path given as the first argument is taken as it is, and the home directory plays no part.
    EXPECT_EQ(x_authority_path("/run/user/1000/xauth_x", "/home/u"), "/run/user/1000/xauth_x");
    // Empty is not the same as null: it yields no file, where null falls back to the home
    // directory.
    EXPECT_EQ(x_authority_path("", "/home/u"), std::nullopt);
    EXPECT_EQ(x_authority_path(nullptr, "/home/u"), "/home/u/.Xauthority");
    // A home that already ends in a slash gets no second one.
    EXPECT_EQ(x_authority_path(nullptr, "/"), "/.Xauthority");
    // An empty home gives no path, rather than a file in the root directory.
    EXPECT_EQ(x_authority_path(nullptr, ""), std::nullopt);
    EXPECT_EQ(x_authority_path(nullptr, nullptr), std::nullopt);
}

}  // namespace
}  // namespace tovel
