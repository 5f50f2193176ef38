// The Wayland reader's entry point. The reader lives in a module of its own
// (libtovel-wayland.so), which alone links libwayland-client: the program
// loads it only when WAYLAND_DISPLAY names a compositor, so that a run on
// X11 does not pay for loading libwayland-client and what it links.
#pragma once

#include <expected>

#include "linux/clipboard.h"

// The name the module exports its entry under.
#define TOVEL_WAYLAND_ENTRY tovel_read_wayland_selection

extern "C" {

// Reads the selection of the compositor named by display_name (the value
// of WAYLAND_DISPLAY, not empty), within the budget.
[[gnu::visibility("default")]] std::expected<tovel::SelectionData, tovel::SelectionUnavailable>
TOVEL_WAYLAND_ENTRY(const char* display_name, tovel::ReadBudget& budget);

}
