// The run: banner, clipboard listing, destination, one copy per file.
#pragma once

#include <expected>

#include "error.h"
#include "services.h"

namespace tovel {

// The whole run; gives the exit status.
int main(Services& services);

// Copies the source into the working directory under its own name or the
// first free numbered one.
[[nodiscard]] std::expected<void, IoError> place_file(Services& services, const FileEntry& source);

// The first name stem_N.ext (N = 1..999) beside the destination that is free.
[[nodiscard]] std::expected<Path, IoError> find_free_name(Services& services, PathView destination);

}  // namespace tovel
