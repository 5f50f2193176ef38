// The system the Windows services stand on in the program.
#include "windows/windows_services.h"

namespace tovel {
namespace {

// Has no state of its own; the accessors hand out objects that live elsewhere.
class Win32System final : public WindowsSystem {
public:
    ClipboardCalls& clipboard() override { return win32_clipboard(); }
    FileSystemCalls& file_system() override { return win32_file_system(); }
    Console& console() override { return win32_console(); }
    Interruption& interruption() override { return process_interruption(); }
    // Without the qualifier the call would find this member and recurse without end.
    void catch_interruptions() override { tovel::catch_interruptions(); }
    StatusTerminal& status_terminal() override { return win32_status_terminal(); }
};

}  // namespace

WindowsSystem& win32_system()
{
    // Built on the first call and kept until the process exits, so references to it stay valid.
    static Win32System system;
    return system;
}

}  // namespace tovel
