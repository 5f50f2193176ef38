// The frame of the process around the run on Linux.
#pragma once

namespace tovel {

// Before anything else: descriptors 0, 1 and 2 that are closed are opened
// on /dev/null (so that no later file takes their number and receives
// report lines), and SIGPIPE and SIGXFSZ are ignored (a reader that has
// gone is an EPIPE error, a file past the size limit an EFBIG error, not
// the end of the process).
void prepare_process();

// Writes out standard output's buffer (a failure is ignored) and ends the
// process with the status, or by the signal that interrupted the run.
[[noreturn]] void finish_process(int status);

}  // namespace tovel
