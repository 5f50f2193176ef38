// The C library's text for an errno value.
#include <cstring>

#include "error.h"

namespace tovel {

std::string system_message(std::int32_t code)
{
    // GNU strerror_r: the text may be a static one rather than the buffer.
    // The program never sets a locale, so the texts are the C locale's.
    char buffer[256];
    return strerror_r(code, buffer, sizeof buffer);
}

}  // namespace tovel
