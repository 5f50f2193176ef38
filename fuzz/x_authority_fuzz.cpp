// Any bytes as an X authority file, looked up for any display: the parse
// must not crash, and what it finds must keep the invariants below.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "linux/x_authority.h"

namespace {

std::string two(std::size_t n) { return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)}; }

std::string record(std::uint16_t family, std::string_view address, std::string_view number, std::string_view data)
{
    std::string r = two(family);
    for (std::string_view field : {address, number, tovel::MIT_MAGIC_COOKIE, data})
        r += two(field.size()) + std::string(field);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::uint16_t families[] = {tovel::X_FAMILY_LOCAL, tovel::X_FAMILY_INTERNET, tovel::X_FAMILY_INTERNET6,
                                      input.ConsumeIntegral<std::uint16_t>()};
    const std::uint16_t family = families[input.ConsumeIntegralInRange<std::size_t>(0, 3)];
    const std::string address = input.ConsumeRandomLengthString(32);
    const std::string number = input.ConsumeRandomLengthString(6);
    const std::string file = input.ConsumeRemainingBytesAsString();

    auto cookie = tovel::find_x_cookie(file, family, address, number);
    // Found: some record's own bytes, and the records after it do not
    // count.
    if (cookie) {
        CHECK(cookie->empty() || file.find(*cookie) != std::string::npos);
        CHECK(tovel::find_x_cookie(file + record(family, address, number, "later"), family, address, number) ==
              cookie);
    }
    // A record of the display in front of everything is the one taken,
    // and a record of another host is never taken in its place.
    CHECK(tovel::find_x_cookie(record(family, address, number, "first") + file, family, address, number) ==
          std::string("first"));
    if (family != tovel::X_FAMILY_WILD) {
        CHECK(tovel::find_x_cookie(record(family, address + "x", number, "other") + file, family, address,
                                   number) == cookie);
    }
    return 0;
}
