/*
 * Works out which authority file to use and picks the matching cookie from its bytes, which the
 * caller passes in. The lookup walks the records front to back with a cursor that cuts each field
 * off the front of a view, so the five reads per record must keep the order of the format.
 */
#include "linux/x_authority.h"

namespace tovel {
namespace {

// Reads the file's fields in turn; a field that runs past the end fails,
// and so does every later one.
class Fields {
public:
    explicit Fields(std::string_view bytes) : bytes_(bytes) {}

    // Takes two bytes, high one first: 01 00 gives 256. The casts to unsigned char keep a byte of
    // 0x80 or more from turning negative where char is signed.
    std::optional<std::uint16_t> number()
    {
        if (failed_ || bytes_.size() < 2)
            return fail();
        auto value = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes_[0]) << 8 |
                                                static_cast<unsigned char>(bytes_[1]));
        bytes_.remove_prefix(2);
        return value;
    }

    // The view points into the caller's bytes. A length of 0 gives an empty field, not a failure.
    std::optional<std::string_view> counted()
    {
        auto length = number();
        if (!length || *length > bytes_.size())
            return fail();
        std::string_view field = bytes_.substr(0, *length);
        bytes_.remove_prefix(*length);
        return field;
    }

    bool at_end() const { return bytes_.empty(); }

private:
    std::nullopt_t fail()
    {
        failed_ = true;
        return std::nullopt;
    }

    std::string_view bytes_;
    bool failed_ = false;
};

}  // namespace

std::optional<std::string> x_authority_path(const char* xauthority, const char* home)
{
    if (xauthority != nullptr) {
        if (*xauthority == '\0')
            return std::nullopt;
        return std::string(xauthority);
    }
    if (home == nullptr || *home == '\0')
        return std::nullopt;
    std::string path(home);
    // /home/u and /home/u/ both give /home/u/.Xauthority.
    if (!path.ends_with('/'))
        path += '/';
    return path + ".Xauthority";
}

std::optional<std::string> find_x_cookie(std::string_view file, std::uint16_t family, std::string_view address,
                                         std::string_view number)
{
    Fields fields(file);
    while (!fields.at_end()) {
        auto entry_family = fields.number();
        auto entry_address = fields.counted();
        auto entry_number = fields.counted();
        auto name = fields.counted();
        auto data = fields.counted();
        // A failure sticks, so testing the last field covers the four before it, which are
        // dereferenced below.
        if (!data)
            return std::nullopt;
        const bool host = *entry_family == X_FAMILY_WILD || (*entry_family == family && *entry_address == address);
        const bool display = entry_number->empty() || *entry_number == number;
        if (host && display && *name == MIT_MAGIC_COOKIE)
            return std::string(*data);
    }
    return std::nullopt;
}

}  // namespace tovel
