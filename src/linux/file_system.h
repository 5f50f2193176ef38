// Existence tests, copies and the working directory on Linux.
#pragma once

#include <cstdint>
#include <expected>

#include "error.h"
#include "path.h"

namespace tovel {

// Follows links; anything that cannot be examined counts as missing.
[[nodiscard]] bool path_exists(PathView path);
// Copies a regular file to a destination that must not exist yet (it is
// created exclusively, never through a link), with the source's permission
// bits and times. A copy that fails leaves nothing behind. Gives the bytes
// copied.
[[nodiscard]] std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination);
// The working directory, of any length.
[[nodiscard]] std::expected<Path, IoError> current_directory();

}  // namespace tovel
