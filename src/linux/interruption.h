// Signals that ask the program to stop, once files are being copied:
// noted, so that the copy in progress is abandoned whole and the process
// then ends by the same signal. They are SIGINT, SIGTERM, SIGHUP, SIGQUIT
// and every other signal whose default action ends the process and that
// no fault sends (SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF,
// SIGPOLL, SIGPWR, SIGSTKFLT, the real-time signals). One that was ignored
// when the program started stays ignored (nohup, a background job).
#pragma once

namespace tovel {

// From here on those signals are noted instead of ending the process. A
// second one of any of them ends it at once, as if never caught.
void catch_interruptions();

// Whether one of them has come since catch_interruptions. Any thread may ask.
[[nodiscard]] bool interrupted();

// When one has come: ends the process by that signal with its default
// action, so that the caller sees the true cause (a shell's 130, 143, ...).
// Otherwise returns.
void end_if_interrupted();

// While a copy exists under its name before it is complete (where no
// unnamed file can be made): a second signal, which ends the process at
// once, first removes it if the name still holds the file of the
// descriptor. nullptr forgets it. The path must live until it is
// forgotten.
void remove_on_second_stop(const char* path, int fd);

}  // namespace tovel
