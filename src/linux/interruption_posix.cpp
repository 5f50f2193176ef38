// The handler notes the signal and does nothing else; the copy loop looks
// at the note between pieces, and the end of the process raises it again.
#include <csignal>
#include <unistd.h>

#include "linux/interruption.h"

namespace tovel {
namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t caught_signal = 0;

extern "C" void note_signal(int signal)
{
    if (caught_signal == 0)
        caught_signal = signal;
}

}  // namespace

void catch_interruptions()
{
    struct sigaction action {};
    action.sa_handler = note_signal;
    // No SA_RESTART: a wait that a signal interrupts returns, and the copy
    // sees the note sooner. SA_RESETHAND: a second Ctrl+C ends a run that
    // is stuck (a terminal that takes no more output) at once.
    action.sa_flags = SA_RESETHAND;
    sigfillset(&action.sa_mask);
    for (int signal : STOP_SIGNALS)
        (void)::sigaction(signal, &action, nullptr);
}

bool interrupted() { return caught_signal != 0; }

void end_if_interrupted()
{
    int signal = caught_signal;
    if (signal == 0)
        return;
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    (void)::sigaction(signal, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    (void)::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)::raise(signal);
    // Not reached: each of the four ends the process by default. Should it
    // return all the same, the status a shell would show.
    ::_exit(128 + signal);
}

}  // namespace tovel
