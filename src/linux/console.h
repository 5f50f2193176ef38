// Standard output and standard error on Linux: UTF-8 bytes, standard output
// line-buffered, standard error unbuffered.
#pragma once

#include <string_view>

namespace tovel {

// A failed write prints "failed printing to stdout: ..." and ends the
// process with status 101.
void write_out(std::string_view text);
void write_err(std::string_view text);
// Writes to standard error and ignores any failure.
void write_err_best_effort(std::string_view text);

}  // namespace tovel
