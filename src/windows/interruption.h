// Ctrl+C, Ctrl+Break and closing the console while the run copies.
//
// The system calls a console control handler on a thread it starts for the
// event. The handler only notes the event here: the run sees it before each
// file, and CopyFileExW, which polls the cancel flag while it copies,
// abandons the copy in progress (whose file copy_file then removes).
#pragma once

#include <atomic>
#include <cstdint>

namespace tovel {

// The console control events (CTRL_*_EVENT).
namespace console_event {
inline constexpr std::uint32_t ctrl_c = 0;
inline constexpr std::uint32_t ctrl_break = 1;
inline constexpr std::uint32_t close = 2;
inline constexpr std::uint32_t logoff = 5;
inline constexpr std::uint32_t shutdown = 6;
}  // namespace console_event

// STATUS_CONTROL_C_EXIT: how a console program ends on Ctrl+C.
inline constexpr std::uint32_t CONTROL_C_EXIT_STATUS = 0xC000013A;

// How long the handler of a closing console keeps the system from ending
// the process (which it does the moment the handler returns), so that the
// run can remove its copy and end the process itself. Windows ends it
// after 5 s in any case.
inline constexpr std::uint32_t CLOSE_HOLD_MILLISECONDS = 10000;

enum class EventAnswer {
    pass_on,         // not taken: the next handler (in the end the system's) decides
    taken,           // noted; the process goes on to its own end
    taken_and_held,  // noted; the handler must not return before the run has ended the process
};

class Interruption {
public:
    // What the console control handler does with an event.
    EventAnswer note(std::uint32_t event) noexcept;
    [[nodiscard]] bool noted() noexcept { return std::atomic_ref(cancel_).load() != 0; }
    // The BOOL that CopyFileExW polls (its pbCancel): TRUE once an event is
    // noted.
    [[nodiscard]] std::int32_t* cancel_flag() noexcept { return &cancel_; }
    // The status the process ends with after a run that gave run_status.
    [[nodiscard]] int exit_status(int run_status) noexcept;

private:
    alignas(std::atomic_ref<std::int32_t>::required_alignment) std::int32_t cancel_ = 0;
};

// Windows only: the process's one Interruption, and the handler that feeds
// it, installed from the first call on.
Interruption& process_interruption();
void catch_interruptions();

}  // namespace tovel
