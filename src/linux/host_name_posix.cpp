/*
 * Gets the machine's host name through gethostname, or an empty string on failure.
 */
#include <unistd.h>

#include <climits>
#include <string>

#include "linux/clipboard.h"

namespace tovel {

std::string this_host_name()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

}  // namespace tovel
