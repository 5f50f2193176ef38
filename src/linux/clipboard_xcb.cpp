// The X11 reader's calls to libxcb: the connection, made within the
// budget, and the requests of x11_transfer.cpp, each wait bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/clipboard.h"
#include "linux/unique_fd.h"
#include "linux/x11_transfer.h"
#include "linux/x_authority.h"

namespace tovel {
namespace {

using Why = SelectionUnavailable::Why;
using Failure = X11Connection::Failure;
using TimePoint = X11Connection::TimePoint;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XConnection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

std::unexpected<SelectionUnavailable> unavailable(Why why, std::string cause = {})
{
    return std::unexpected(SelectionUnavailable{why, std::move(cause)});
}

// xcb_connect has no bound: the kernel accepts a connection to a server
// that is stopped, or to a socket nobody serves, and libxcb then waits for
// the setup's answer for ever (xcb_connect_to_fd too), and reads the
// authority file whatever it is (/dev/zero for ever, a FIFO until a writer
// comes). So the socket is connected here, local or TCP, within the
// deadline; the authority file is read here; and the setup is cut short
// at the deadline (SetupDeadline, below).

// Starts a thread of the setup's own with every signal blocked: a signal
// to the process (a stop, later in the run) is then never given to it
// instead of the main thread. On the caller's CPU, which only waits
// meanwhile: a thread started on another one made the run of a whole
// program 7 ms instead of 1 here. Anywhere, if that CPU is not to be had.
// Whether it started: a joinable one when `joinable` is given, where it is
// put, else a detached one.
bool start_thread(void* (*run)(void*), void* argument, pthread_t* joinable)
{
    int started = -1;
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    for (bool pinned : {true, false}) {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0)
            break;
        pthread_attr_setdetachstate(&attributes,
                                    joinable != nullptr ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
        if (int cpu = sched_getcpu(); pinned && cpu >= 0) {
            cpu_set_t cpus;
            CPU_ZERO(&cpus);
            CPU_SET(cpu, &cpus);
            pthread_attr_setaffinity_np(&attributes, sizeof cpus, &cpus);
        }
        pthread_t thread;
        started = pthread_create(&thread, &attributes, run, argument);
        pthread_attr_destroy(&attributes);
        if (started == 0) {
            if (joinable != nullptr)
                *joinable = thread;
            break;
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started == 0;
}

// --- The deadline of the setup -----------------------------------------

// libxcb waits in poll, without a timeout and on a socket it makes
// non-blocking (so a receive timeout on it ends nothing), and retries the
// poll when a signal interrupts it: only the end of its stream ends the
// wait. So at the deadline the socket is shut down, and libxcb then reads
// the end and gives up.
//
// Who shuts it down: a signal handler, where the signal can be had. It
// comes from a timer of the setup's own (a POSIX timer on the monotonic
// clock, aimed at this thread), with a real-time signal that only the
// setup unblocks and handles, so that whatever the process inherited stays
// as it was and works as before: its signal mask and actions (SIGALRM
// blocked or ignored included), and an interval timer set before exec,
// which ITIMER_REAL would cancel. An instance of that signal that someone
// else sends meanwhile is sent again once the previous action and mask are
// back.
//
// Where no such timer can be had (a process allowed no pending signal,
// RLIMIT_SIGPENDING 0, makes timer_create fail, and so may anything else),
// a thread of the setup's own waits for the deadline instead and shuts the
// socket down then. It is only the fallback: a process may be refused a
// thread as well (RLIMIT_NPROC, a cgroup's pids.max), and the timer costs
// no thread's start. Without either, the setup is not tried.
int cut_token;  // its address is the timer's value
volatile sig_atomic_t cut_socket = -1;
volatile sig_atomic_t cut_fired = 0;
volatile sig_atomic_t foreign_signal = 0;

bool from_cut_timer(const siginfo_t& info) { return info.si_code == SI_TIMER && info.si_value.sival_ptr == &cut_token; }

extern "C" void cut_setup_short(int, siginfo_t* info, void*)
{
    if (!from_cut_timer(*info)) {
        foreign_signal = 1;
        return;
    }
    cut_fired = 1;
    // Safe in a signal handler.
    if (int fd = cut_socket; fd != -1)
        ::shutdown(fd, SHUT_RDWR);
}

// The fallback's thread and what it shares with the setup.
struct Watchdog {
    int fd;
    TimePoint deadline;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::atomic<bool> fired{false};
    pthread_t thread{};
};

void* watch_setup(void* argument)
{
    Watchdog& watchdog = *static_cast<Watchdog*>(argument);
    std::unique_lock lock(watchdog.mutex);
    if (!watchdog.ended.wait_until(lock, watchdog.deadline, [&] { return watchdog.done; })) {
        watchdog.fired = true;
        ::shutdown(watchdog.fd, SHUT_RDWR);
    }
    return nullptr;
}

class SetupDeadline {
public:
    SetupDeadline(int fd, TimePoint deadline) : signal_(SIGRTMIN + 4)
    {
        sigemptyset(&only_);
        sigaddset(&only_, signal_);
        ::pthread_sigmask(SIG_BLOCK, &only_, &previous_mask_);
        cut_socket = fd;
        cut_fired = 0;
        foreign_signal = 0;
        struct sigaction cut {};
        cut.sa_sigaction = cut_setup_short;
        // No SA_RESTART: a read of the authority file that waits ends too.
        cut.sa_flags = SA_SIGINFO;
        sigfillset(&cut.sa_mask);
        ::sigaction(signal_, &cut, &previous_action_);

        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = signal_;
        event.sigev_value.sival_ptr = &cut_token;
        event._sigev_un._tid = static_cast<pid_t>(::gettid());  // sigev_notify_thread_id
        if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0) {
            // A zero time would disarm it.
            const auto left = std::max(std::chrono::ceil<std::chrono::nanoseconds>(deadline - ReadBudget::Clock::now()),
                                       std::chrono::nanoseconds(1));
            const itimerspec once{{0, 0},
                                  {static_cast<time_t>(left.count() / 1000000000),
                                   static_cast<long>(left.count() % 1000000000)}};
            timed_ = ::timer_settime(timer_, 0, &once, nullptr) == 0;
            if (!timed_)
                ::timer_delete(timer_);
        }
        if (timed_) {
            ::pthread_sigmask(SIG_UNBLOCK, &only_, nullptr);
            return;
        }
        give_back_the_signal();
        watchdog_ = std::make_unique<Watchdog>(fd, deadline);
        if (!start_thread(watch_setup, watchdog_.get(), &watchdog_->thread))
            watchdog_.reset();
    }
    SetupDeadline(const SetupDeadline&) = delete;
    SetupDeadline& operator=(const SetupDeadline&) = delete;
    ~SetupDeadline() { end(); }

    // Whether the deadline is kept: without a timer or a thread there is none.
    bool armed() const { return timed_ || watchdog_; }
    bool fired() const { return cut_fired != 0 || (watchdog_ && watchdog_->fired); }

    // Stops the timer or the thread and gives back what was there before;
    // whether the deadline came. After it, nothing acts on the socket.
    bool end()
    {
        if (ended_)
            return fired_;
        ended_ = true;
        if (watchdog_) {
            {
                std::lock_guard lock(watchdog_->mutex);
                watchdog_->done = true;
            }
            watchdog_->ended.notify_one();
            ::pthread_join(watchdog_->thread, nullptr);
            fired_ = watchdog_->fired;
            return fired_;
        }
        if (!timed_)
            return false;
        ::pthread_sigmask(SIG_BLOCK, &only_, nullptr);
        // Stopped, then its signal taken if it came meanwhile, and only then
        // deleted: a timer deleted with its signal pending could leave that
        // signal without its own information.
        const itimerspec off{};
        ::timer_settime(timer_, 0, &off, nullptr);
        const timespec now{};
        siginfo_t info;
        while (::sigtimedwait(&only_, &info, &now) == signal_) {
            if (from_cut_timer(info))
                cut_fired = 1;
            else
                foreign_signal = 1;
        }
        ::timer_delete(timer_);
        fired_ = cut_fired != 0;
        give_back_the_signal();
        return fired_;
    }

private:
    // The signal's action and the mask as they were; an instance of it that
    // someone else sent, sent again.
    void give_back_the_signal()
    {
        cut_socket = -1;
        ::sigaction(signal_, &previous_action_, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
        if (foreign_signal)
            ::raise(signal_);
    }

    int signal_;
    sigset_t only_;
    sigset_t previous_mask_;
    struct sigaction previous_action_ {};
    timer_t timer_{};
    bool timed_ = false;
    std::unique_ptr<Watchdog> watchdog_;
    bool ended_ = false;
    bool fired_ = false;
};

// --- The socket ----------------------------------------------------------

// The socket of the local display N: Linux's abstract name first, then the
// file, as libxcb tries them. A listener whose queue is full keeps connect
// waiting; the send timeout bounds that wait.
std::expected<UniqueFd, Failure> connect_local_socket(int number, TimePoint deadline)
{
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    for (bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));

        auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - ReadBudget::Clock::now());
        if (left.count() <= 0)
            return std::unexpected(Failure::timed_out);
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd)
            return std::unexpected(Failure::lost);
        const timeval timeout{static_cast<time_t>(left.count() / 1000000),
                              static_cast<suseconds_t>(left.count() % 1000000)};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        int connected;
        do
            connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length);
        while (connected == -1 && errno == EINTR);
        int error = errno;
        if (connected == 0)
            return fd;
        if (error == EAGAIN || error == EINPROGRESS)
            return std::unexpected(Failure::timed_out);
    }
    return std::unexpected(Failure::lost);
}

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};
using Addresses = std::vector<SocketAddress>;

Addresses addresses_of(const addrinfo* found)
{
    Addresses addresses;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        addresses.push_back(address);
    }
    return addresses;
}

struct AddrinfoDeleter {
    void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};
using Addrinfo = std::unique_ptr<addrinfo, AddrinfoDeleter>;

// A name lookup in a thread of its own: getaddrinfo has no bound (a DNS
// server that does not answer keeps it for its own retries, ten seconds
// and more, and a signal does not end it), so it is awaited only until the
// deadline. A thread still looking then is left behind with its own share
// of the state: it frees what it finds too late, or ends with the process.
// It costs a start-up a quarter of a millisecond, which a numeric address
// and the local display do not pay.
struct Lookup {
    std::string host, port;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    Addrinfo found;
};

void* lookup_thread(void* argument)
{
    std::unique_ptr<std::shared_ptr<Lookup>> share(static_cast<std::shared_ptr<Lookup>*>(argument));
    Lookup& lookup = **share;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(lookup.host.c_str(), lookup.port.c_str(), &hints, &found) != 0)
        found = nullptr;
    Addrinfo owned(found);
    std::lock_guard lock(lookup.mutex);
    if (!lookup.abandoned)
        lookup.found = std::move(owned);
    lookup.done = true;
    lookup.finished.notify_one();
    return nullptr;
}

std::expected<Addresses, Failure> look_up(const std::string& host, const std::string& port, TimePoint deadline)
{
    // A numeric address, found without asking anyone.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* numeric = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &numeric) == 0) {
        Addrinfo owned(numeric);
        return addresses_of(owned.get());
    }

    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->port = port;
    auto* share = new std::shared_ptr<Lookup>(lookup);
    if (!start_thread(lookup_thread, share, nullptr)) {
        delete share;
        return std::unexpected(Failure::lost);
    }
    std::unique_lock lock(lookup->mutex);
    if (!lookup->finished.wait_until(lock, deadline, [&] { return lookup->done; })) {
        lookup->abandoned = true;
        return std::unexpected(Failure::timed_out);
    }
    if (!lookup->found)
        return std::unexpected(Failure::lost);
    return addresses_of(lookup->found.get());
}

// A TCP display's socket: each address in turn, each connect awaited
// until the deadline at most.
std::expected<std::pair<UniqueFd, SocketAddress>, Failure> connect_tcp(const Addresses& addresses,
                                                                      TimePoint deadline)
{
    for (const SocketAddress& address : addresses) {
        UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd)
            continue;
        int error = 0;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
            error = errno;
            if (error != EINPROGRESS)
                continue;
            for (;;) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ReadBudget::Clock::now());
                if (left.count() <= 0)
                    return std::unexpected(Failure::timed_out);
                pollfd p{fd.get(), POLLOUT, 0};
                int ready = ::poll(&p, 1, static_cast<int>(left.count()));
                if (ready > 0)
                    break;
                if (ready < 0 && errno != EINTR)
                    return std::unexpected(Failure::lost);
            }
            socklen_t size = sizeof error;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
                continue;
        }
        // Requests go out at once, as libxcb sends them on its own TCP sockets.
        int on = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return std::pair(std::move(fd), address);
    }
    return std::unexpected(Failure::lost);
}

// --- The authority file --------------------------------------------------

// Whom the cookie is for, as the authority file names the display's host:
// this machine by its name for a local socket and a loopback address, else
// the server's address.
struct AuthorityHost {
    std::uint16_t family = X_FAMILY_LOCAL;
    std::string address;
};

AuthorityHost this_machine() { return {X_FAMILY_LOCAL, this_host_name()}; }

AuthorityHost authority_host(const SocketAddress& peer)
{
    if (peer.storage.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer.storage).sin6_addr;
        const auto* bytes = reinterpret_cast<const char*>(&v6);
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return this_machine();
        if (!IN6_IS_ADDR_V4MAPPED(&v6))
            return {X_FAMILY_INTERNET6, std::string(bytes, 16)};
        if (std::memcmp(bytes + 12, "\x7f\x00\x00\x01", 4) == 0)
            return this_machine();
        return {X_FAMILY_INTERNET, std::string(bytes + 12, 4)};
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer.storage).sin_addr;
    if (v4.s_addr == htonl(INADDR_LOOPBACK))
        return this_machine();
    return {X_FAMILY_INTERNET, std::string(reinterpret_cast<const char*>(&v4), 4)};
}

// At most X_AUTHORITY_MAX_BYTES of the authority file, or nothing. Only a
// regular file is opened, and read only if the file opened is the one
// looked at: a FIFO would wait for a writer, and /dev/zero never ends. A
// wait in the open or a read that a signal can end (a file system that
// does not answer) ends at the setup's deadline when the timer's signal
// keeps it; the fallback's thread cannot interrupt it.
std::string read_authority_file(const std::string& path, const SetupDeadline& deadline)
{
    struct stat looked {};
    if (::stat(path.c_str(), &looked) != 0 || !S_ISREG(looked.st_mode))
        return {};
    UniqueFd fd;
    do
        fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    while (!fd && errno == EINTR && !deadline.fired());
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != looked.st_dev ||
        opened.st_ino != looked.st_ino)
        return {};
    std::string bytes;
    std::array<char, 65536> piece;
    while (bytes.size() < X_AUTHORITY_MAX_BYTES && !deadline.fired()) {
        const ssize_t got = ::read(fd.get(), piece.data(), std::min(piece.size(), X_AUTHORITY_MAX_BYTES - bytes.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(piece.data(), static_cast<std::size_t>(got));
    }
    return bytes;
}

// --- The connection --------------------------------------------------------

// libxcb writes the reason a server gives for refusing the setup to
// standard error as it is: a server's text, which could act on the
// terminal. For as long as this lives, standard error is a file in memory
// instead, and the reason is given back to be shown as a name is.
class SetupReason {
public:
    // The most of the reason that is shown.
    static constexpr std::size_t SHOWN = 200;

    SetupReason() : file_(::memfd_create("tovel-x11-setup", MFD_CLOEXEC))
    {
        // Without a file in memory, the reason is dropped.
        if (!file_)
            file_ = UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (!file_)
            return;
        saved_ = UniqueFd(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
        const bool closed = !saved_ && errno == EBADF;
        if ((!saved_ && !closed) || ::dup2(file_.get(), STDERR_FILENO) == -1)
            file_ = UniqueFd();
    }
    SetupReason(const SetupReason&) = delete;
    SetupReason& operator=(const SetupReason&) = delete;
    ~SetupReason() { restore(); }

    bool ready() const { return bool(file_); }

    // Standard error as it was (closed, if it was), and what the server
    // said, without its line end.
    std::string restore()
    {
        if (!file_)
            return {};
        if (saved_)
            ::dup2(saved_.get(), STDERR_FILENO);
        else
            ::close(STDERR_FILENO);
        std::array<char, SHOWN> text;
        const ssize_t got = ::pread(file_.get(), text.data(), text.size(), 0);
        file_ = UniqueFd();
        std::string reason(text.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
        while (reason.ends_with('\n'))
            reason.pop_back();
        return reason;
    }

private:
    UniqueFd file_;
    UniqueFd saved_;
};

// The setup over a connected socket, with the authority file's cookie,
// both by the deadline. A server that refuses it leaves its reason.
std::expected<std::pair<XConnection, int>, Failure> set_up(UniqueFd fd, const AuthorityHost& host, int number,
                                                           int screen, TimePoint deadline, std::string& refusal)
{
    const auto left = deadline - ReadBudget::Clock::now();
    if (left <= ReadBudget::Clock::duration::zero())
        return std::unexpected(Failure::timed_out);
    SetupDeadline cut(fd.get(), deadline);
    if (!cut.armed())
        return std::unexpected(Failure::lost);
    std::optional<std::string> cookie;
    if (auto path = x_authority_path(std::getenv("XAUTHORITY"), std::getenv("HOME")))
        cookie = find_x_cookie(read_authority_file(*path, cut), host.family, host.address, std::to_string(number));
    if (cut.fired())
        return std::unexpected(Failure::timed_out);
    static char name[] = "MIT-MAGIC-COOKIE-1";
    xcb_auth_info_t info{};
    if (cookie)
        info = {static_cast<int>(sizeof name - 1), name, static_cast<int>(cookie->size()), cookie->data()};
    SetupReason reason;
    if (!reason.ready())
        return std::unexpected(Failure::lost);
    // libxcb owns the descriptor from here, also when it fails.
    XConnection connection(xcb_connect_to_fd(fd.release(), cookie ? &info : nullptr));
    refusal = reason.restore();
    if (cut.end())
        return std::unexpected(Failure::timed_out);
    return std::pair(std::move(connection), screen);
}

std::expected<std::pair<XConnection, int>, Failure> connect_within(const char* display, TimePoint deadline,
                                                                    std::string& refusal)
{
    char* parsed_host = nullptr;
    int number = 0, screen = 0;
    if (!xcb_parse_display(display, &parsed_host, &number, &screen))
        return std::unexpected(Failure::lost);
    std::string host(parsed_host);
    std::free(parsed_host);

    if (host.empty() || host == "unix") {
        auto fd = connect_local_socket(number, deadline);
        if (!fd)
            return std::unexpected(fd.error());
        return set_up(std::move(*fd), this_machine(), number, screen, deadline, refusal);
    }
    // Display N of a host listens on TCP port 6000 + N; an IPv6 address
    // may be written in brackets.
    constexpr int first_port = 6000;
    if (number < 0 || number > 65535 - first_port)
        return std::unexpected(Failure::lost);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    auto addresses = look_up(host, std::to_string(first_port + number), deadline);
    if (!addresses)
        return std::unexpected(addresses.error());
    auto connected = connect_tcp(*addresses, deadline);
    if (!connected)
        return std::unexpected(connected.error());
    auto& [fd, peer] = *connected;
    return set_up(std::move(fd), authority_host(peer), number, screen, deadline, refusal);
}

// A window of ours that is never mapped: the selection's owner writes its
// answers into this window's properties.
class XWindow {
public:
    XWindow(xcb_connection_t* connection, xcb_window_t id) : connection_(connection), id_(id) {}
    XWindow(const XWindow&) = delete;
    XWindow& operator=(const XWindow&) = delete;
    ~XWindow() { xcb_destroy_window(connection_, id_); }
    xcb_window_t get() const { return id_; }

private:
    xcb_connection_t* connection_;
    xcb_window_t id_;
};

class XcbConnection final : public X11Connection {
public:
    XcbConnection(xcb_connection_t* c, const xcb_screen_t& screen) : c_(c), window_(c, make_window(c, screen)) {}

    X11Id window() const override { return window_.get(); }

    Result<std::vector<X11Id>> intern_atoms(std::span<const std::string_view> names, TimePoint deadline) override
    {
        std::vector<xcb_intern_atom_cookie_t> cookies;
        for (std::string_view name : names)
            cookies.push_back(xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()));
        std::vector<X11Id> atoms;
        for (auto cookie : cookies) {
            auto reply = wait_reply<xcb_intern_atom_reply_t>(cookie.sequence, deadline);
            if (!reply)
                return std::unexpected(reply.error());
            atoms.push_back((*reply)->atom);
        }
        return atoms;
    }

    void convert_selection(X11Id selection, X11Id target, X11Id property) override
    {
        xcb_convert_selection(c_, window_.get(), selection, target, property, XCB_CURRENT_TIME);
        xcb_flush(c_);
    }

    Result<X11Event> next_event(TimePoint deadline) override
    {
        for (;;) {
            if (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c_)})
                return translate(*event);
            if (xcb_connection_has_error(c_))
                return std::unexpected(Failure::lost);
            if (auto ready = wait_readable(deadline); !ready)
                return std::unexpected(ready.error());
        }
    }

    Result<X11Property> get_property(X11Id property, std::uint32_t offset, std::uint32_t length,
                                     TimePoint deadline) override
    {
        auto cookie = xcb_get_property(c_, 0, window_.get(), property, XCB_GET_PROPERTY_TYPE_ANY, offset, length);
        auto reply = wait_reply<xcb_get_property_reply_t>(cookie.sequence, deadline);
        if (!reply)
            return std::unexpected(reply.error());
        last_property_ = std::move(*reply);
        const xcb_get_property_reply_t& r = *last_property_;
        int size = xcb_get_property_value_length(&r);
        return X11Property{r.type, r.bytes_after,
                           std::string_view(static_cast<const char*>(xcb_get_property_value(&r)),
                                            static_cast<std::size_t>(size))};
    }

    void delete_property(X11Id property) override
    {
        xcb_delete_property(c_, window_.get(), property);
        xcb_flush(c_);
    }

private:
    static xcb_window_t make_window(xcb_connection_t* c, const xcb_screen_t& screen)
    {
        xcb_window_t id = xcb_generate_id(c);
        std::uint32_t event_mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen.root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen.root_visual, XCB_CW_EVENT_MASK, &event_mask);
        return id;
    }

    static X11Event translate(const xcb_generic_event_t& e)
    {
        switch (e.response_type & 0x7F) {
        case XCB_SELECTION_NOTIFY: {
            auto& n = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
            return {X11Event::Kind::selection_notify, n.requestor, n.selection, n.target, n.property};
        }
        case XCB_PROPERTY_NOTIFY: {
            auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(e);
            if (p.state != XCB_PROPERTY_NEW_VALUE)
                break;
            return {X11Event::Kind::property_new_value, p.window, X11_NONE, X11_NONE, p.atom};
        }
        default:
            break;
        }
        return {};
    }

    // Until the connection can be read, or the deadline.
    Result<void> wait_readable(TimePoint deadline)
    {
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ReadBudget::Clock::now());
            if (left.count() <= 0)
                return std::unexpected(Failure::timed_out);
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            int error = errno;
            if (ready > 0)
                return {};
            if (ready < 0 && error != EINTR)
                return std::unexpected(Failure::lost);
        }
    }

    // A reply, read as it comes in: xcb_wait_for_reply would wait without
    // a bound. The requests are small, so sending them never blocks.
    template <class Reply>
    Result<XcbReply<Reply>> wait_reply(unsigned int sequence, TimePoint deadline)
    {
        if (xcb_flush(c_) <= 0)
            return std::unexpected(Failure::lost);
        for (;;) {
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            if (xcb_poll_for_reply(c_, sequence, &reply, &error)) {
                std::free(error);
                if (reply == nullptr)
                    return std::unexpected(Failure::lost);
                return XcbReply<Reply>(static_cast<Reply*>(reply));
            }
            if (xcb_connection_has_error(c_))
                return std::unexpected(Failure::lost);
            if (auto ready = wait_readable(deadline); !ready)
                return std::unexpected(ready.error());
        }
    }

    xcb_connection_t* c_;
    XWindow window_;
    XcbReply<xcb_get_property_reply_t> last_property_;
};

}  // namespace

std::expected<SelectionData, SelectionUnavailable> read_x11_selection(ReadBudget& budget)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return unavailable(Why::no_server, "DISPLAY is not set");
    const std::string cannot_open = "cannot open the X display " + quoted_for_cause(display);

    std::string refusal;
    auto connected = connect_within(display, budget.deadline_for(CLIPBOARD_WAIT), refusal);
    if (!connected) {
        if (connected.error() == Failure::lost)
            return unavailable(Why::no_server, cannot_open);
        return std::unexpected(x11_server_silent(display, budget));
    }
    auto& [connection, screen_number] = *connected;
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c)) {
        // "Authorization required, ...", in the server's own words.
        if (!refusal.empty())
            return unavailable(Why::no_server, cannot_open + ": " + path_display(refusal));
        return unavailable(Why::no_server, cannot_open);
    }

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return unavailable(Why::no_server, cannot_open);

    XcbConnection x11(c, *screens.data);
    return read_x11_selection(x11, display, budget);
}

}  // namespace tovel
