// A stand-in for the end of the process: the fakes' exit_process throws
// Exited, and exit_status_of catches it.
#pragma once

namespace tovel::testing {

struct Exited {
    int status;
};

// The status the process ended with while running f, or -1 when f returned.
template <typename F>
int exit_status_of(F f)
{
    try {
        f();
    } catch (const Exited& e) {
        return e.status;
    }
    return -1;
}

}  // namespace tovel::testing
