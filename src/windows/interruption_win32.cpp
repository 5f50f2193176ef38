#include "windows/interruption.h"
#include "windows/win32.h"

namespace tovel {
namespace {

constinit Interruption interruption;

BOOL WINAPI on_console_event(DWORD event)
{
    switch (interruption.note(event)) {
    case EventAnswer::pass_on:
        return FALSE;
    case EventAnswer::taken:
        return TRUE;
    case EventAnswer::taken_and_held:
        // Returning would end the process now, in the middle of a copy; the
        // run ends it as soon as that copy is removed.
        Sleep(CLOSE_HOLD_MILLISECONDS);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

Interruption& process_interruption() { return interruption; }

void catch_interruptions()
{
    // Should this fail, Ctrl+C still ends the process at once, as before.
    (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace tovel
