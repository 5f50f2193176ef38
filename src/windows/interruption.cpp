/*
 * Turns console control events into a stored cancel flag and an answer for the handler, and
 * chooses the exit status once the run is over.
 */
#include "windows/interruption.h"

namespace tovel {

EventAnswer Interruption::note(std::uint32_t event) noexcept
{
    switch (event) {
    case console_event::ctrl_c:
    case console_event::ctrl_break:
        std::atomic_ref(cancel_).store(1);
        return EventAnswer::taken;
    case console_event::close:
    case console_event::logoff:
    case console_event::shutdown:
        // The system ends the process as soon as the handler returns.
        std::atomic_ref(cancel_).store(1);
        return EventAnswer::taken_and_held;
    default:
        return EventAnswer::pass_on;
    }
}

int Interruption::exit_status(int run_status) noexcept
{
    // A noted interruption overrides whatever status the run itself ended with.
    return noted() ? static_cast<int>(CONTROL_C_EXIT_STATUS) : run_status;
}

}  // namespace tovel
