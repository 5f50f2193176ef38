// The handler notes the signal and does nothing else; the copy looks at the
// note between pieces and after every wait that the signal cut short, and
// the end of the process raises it again. A second signal ends the process
// from the handler, once the fallback's incomplete copy is gone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "linux/interruption.h"

namespace tovel {
namespace {

// Those whose default action ends the process, but for the ones a fault
// raises (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP: a
// crash), SIGPIPE and SIGXFSZ (ignored from the start: a failed write is an
// error of its own) and SIGKILL. The real-time ones are added at run time.
constexpr int STOP_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,   SIGUSR2,   SIGALRM,
                                SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT};

// Lock-free, so that the handler and every thread may use them.
std::atomic<int> caught_signal{0};
std::atomic<const char*> partial_path{nullptr};
std::atomic<int> partial_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free);

// Only calls that are safe in a handler: the check of remove_if_ours.
void remove_partial_copy()
{
    const char* path = partial_path.load();
    int fd = partial_fd.load();
    if (path == nullptr || fd == -1)
        return;
    struct stat ours, named;
    if (::fstat(fd, &ours) != 0 || ::fstatat(AT_FDCWD, path, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (ours.st_dev == named.st_dev && ours.st_ino == named.st_ino)
        ::unlink(path);
}

extern "C" void note_signal(int signal)
{
    int none = 0;
    if (caught_signal.compare_exchange_strong(none, signal))
        return;
    // A second stop: at once. The signal is blocked while its handler
    // runs, so the raise takes effect, with the default action, as the
    // handler returns.
    remove_partial_copy();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal, &default_action, nullptr);
    ::raise(signal);
}

void catch_signal(int signal)
{
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
        return;
    struct sigaction action {};
    action.sa_handler = note_signal;
    // No SA_RESTART: a wait that a signal interrupts returns, and the copy
    // sees the note at once. Every signal is held off while the handler
    // runs, so that a second one finds the first one's note.
    sigfillset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

void catch_interruptions()
{
    for (int signal : STOP_SIGNALS)
        catch_signal(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        catch_signal(signal);
}

bool interrupted() { return caught_signal.load(std::memory_order_relaxed) != 0; }

void remove_on_second_stop(const char* path, int fd)
{
    // The handler may run between any two of these: it acts only on a
    // path and a descriptor that belong together.
    partial_path.store(nullptr);
    partial_fd.store(fd);
    partial_path.store(path);
}

void end_if_interrupted()
{
    int signal = caught_signal.load();
    if (signal == 0)
        return;
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    (void)::sigaction(signal, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    (void)::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    (void)::raise(signal);
    // Not reached: each of them ends the process by default. Should it
    // return all the same, the status a shell would show.
    ::_exit(128 + signal);
}

}  // namespace tovel
