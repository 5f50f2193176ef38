// Signals that ask the program to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT),
// once files are being copied: noted, so that the copy in progress is
// abandoned whole and the process then ends by the same signal.
#pragma once

namespace tovel {

// From here on the four signals are noted instead of ending the process.
// A second one of the same kind ends it at once, as if never caught.
void catch_interruptions();

// Whether one of them has come since catch_interruptions.
[[nodiscard]] bool interrupted();

// When one has come: ends the process by that signal with its default
// action, so that the caller sees the true cause (a shell's 130, 143, ...).
// Otherwise returns.
void end_if_interrupted();

}  // namespace tovel
