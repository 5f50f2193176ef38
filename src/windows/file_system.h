// Existence tests, copies and the working directory, as Windows does them.
#pragma once

#include <cstdint>
#include <expected>

#include "error.h"
#include "windows/path.h"

namespace tovel {

// Windows only.
[[nodiscard]] bool path_exists(PathView path);
[[nodiscard]] std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination);
[[nodiscard]] std::expected<Path, IoError> current_directory();

}  // namespace tovel
