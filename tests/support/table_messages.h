// A message source with a fixed table, standing in for FormatMessageW.
#pragma once

#include <algorithm>
#include <map>
#include <string>

#include "windows/system_message.h"

namespace tovel::testing {

class TableMessages final : public MessageSource {
public:
    std::map<std::uint32_t, std::u16string> system;  // FROM_SYSTEM texts
    std::map<std::uint32_t, std::u16string> ntdll;   // texts of ntdll's table
    bool ntdll_loaded = true;
    std::uint32_t missing_error = 317;  // ERROR_MR_MID_NOT_FOUND

    // What the last format_message call was asked.
    std::uint32_t asked_flags = 0;
    std::uint32_t asked_code = 0;
    bool asked_ntdll = false;

    bool find_ntdll() override { return ntdll_loaded; }

    std::uint32_t format_message(std::uint32_t flags, bool from_ntdll, std::uint32_t code,
                                 char16_t* buffer, std::uint32_t size) override
    {
        asked_flags = flags;
        asked_code = code;
        asked_ntdll = from_ntdll;
        const auto& table = from_ntdll ? ntdll : system;
        auto found = table.find(code);
        if (found == table.end() || found->second.size() >= size) {
            last_error_ = missing_error;
            return 0;
        }
        std::copy(found->second.begin(), found->second.end(), buffer);
        last_error_ = 0;
        return static_cast<std::uint32_t>(found->second.size());
    }

    std::uint32_t last_error() override { return last_error_; }

private:
    std::uint32_t last_error_ = 0;
};

// The messages that the tests' system_message gives.
TableMessages& stand_in_messages();

}  // namespace tovel::testing
