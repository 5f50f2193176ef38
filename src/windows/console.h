// Standard output and standard error: UTF-8 bytes to files and pipes,
// UTF-16 to a console, standard output line-buffered.
#pragma once

#include <expected>
#include <string_view>

#include "error.h"

namespace tovel {

// Windows only. A failed write prints "failed printing to stdout: ..." and
// ends the process.
void write_out(std::string_view text);
void write_err(std::string_view text);
// Writes to standard error and ignores any failure.
void write_err_best_effort(std::string_view text);
// Writes out what standard output's buffer holds.
[[nodiscard]] std::expected<void, IoError> flush_out();

}  // namespace tovel
