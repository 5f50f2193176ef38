// The run: banner, clipboard listing, destination, one copy per file.
#pragma once

#include <expected>

#include "error.h"
#include "services.h"

namespace tovel {

// The whole run; gives the exit status.
int main(Services& services);

// Copies the source into the working directory under its own name or the
// first free numbered one. A name that another process takes between the
// test and the copy costs a number, never the copy.
[[nodiscard]] std::expected<void, IoError> place_file(Services& services, const FileEntry& source);

// The name stem_n.ext beside the destination (n from 1 to 999).
[[nodiscard]] Path numbered_name(PathView destination, int n);

}  // namespace tovel
