// The X11 reader's calls to libxcb: the connection, made within the
// budget, and the requests of x11_transfer.cpp, each wait bounded.
#include <X11/Xauth.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "linux/clipboard.h"
#include "linux/unique_fd.h"
#include "linux/x11_transfer.h"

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
// the setup's answer for ever (xcb_connect_to_fd too). A local display's
// socket is therefore connected here, and the setup cut short at the
// deadline (below). Any other display (TCP, whose name lookup may be slow
// too) is connected by xcb_connect in a thread of its own, awaited only
// until the deadline. A thread still waiting then is left behind with its
// own share of the state: it frees a connection that comes too late, or
// ends with the process. The thread costs a start-up a quarter of a
// millisecond, which the common local display does not pay.
struct ConnectAttempt {
    std::string display;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    xcb_connection_t* connection = nullptr;
    int screen = 0;
};

// The connecting thread: its argument is its own share of the attempt.
void* connect_thread(void* argument)
{
    std::unique_ptr<std::shared_ptr<ConnectAttempt>> share(static_cast<std::shared_ptr<ConnectAttempt>*>(argument));
    ConnectAttempt& attempt = **share;
    int screen = 0;
    xcb_connection_t* c = xcb_connect(attempt.display.c_str(), &screen);
    std::unique_lock lock(attempt.mutex);
    if (attempt.abandoned) {
        lock.unlock();
        xcb_disconnect(c);
        return nullptr;
    }
    attempt.connection = c;
    attempt.screen = screen;
    attempt.done = true;
    attempt.finished.notify_one();
    return nullptr;
}

std::expected<std::pair<XConnection, int>, Failure> connect_in_thread(const char* display, TimePoint deadline)
{
    auto attempt = std::make_shared<ConnectAttempt>();
    attempt->display = display;
    // On the caller's CPU, which only waits meanwhile: a thread started on
    // another one made the run of a whole program 7 ms instead of 1 here.
    // Anywhere, if that CPU is not to be had.
    auto* share = new std::shared_ptr<ConnectAttempt>(attempt);
    int started = -1;
    for (bool pinned : {true, false}) {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0)
            break;
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        if (int cpu = sched_getcpu(); pinned && cpu >= 0) {
            cpu_set_t cpus;
            CPU_ZERO(&cpus);
            CPU_SET(cpu, &cpus);
            pthread_attr_setaffinity_np(&attributes, sizeof cpus, &cpus);
        }
        pthread_t thread;
        started = pthread_create(&thread, &attributes, connect_thread, share);
        pthread_attr_destroy(&attributes);
        if (started == 0)
            break;
    }
    if (started != 0) {
        delete share;
        return std::unexpected(Failure::lost);
    }
    std::unique_lock lock(attempt->mutex);
    if (!attempt->finished.wait_until(lock, deadline, [&] { return attempt->done; })) {
        attempt->abandoned = true;
        return std::unexpected(Failure::timed_out);
    }
    return std::pair(XConnection(attempt->connection), attempt->screen);
}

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

// The socket whose setup is under way, and whether the alarm cut it short.
volatile sig_atomic_t setup_socket = -1;
volatile sig_atomic_t setup_cut_short = 0;

extern "C" void cut_setup_short(int)
{
    int fd = setup_socket;
    if (fd != -1) {
        // Safe in a signal handler: libxcb, waiting in poll, then reads
        // the end of the stream and gives up the setup.
        ::shutdown(fd, SHUT_RDWR);
        setup_cut_short = 1;
    }
}

// SIGALRM at the deadline for as long as it lives, then the action that
// was there before.
class SetupAlarm {
public:
    SetupAlarm(int fd, std::chrono::microseconds left)
    {
        setup_socket = fd;
        setup_cut_short = 0;
        struct sigaction cut {};
        cut.sa_handler = cut_setup_short;
        sigemptyset(&cut.sa_mask);
        ::sigaction(SIGALRM, &cut, &previous_);
        const itimerval timer{{0, 0},
                              {static_cast<time_t>(left.count() / 1000000),
                               static_cast<suseconds_t>(left.count() % 1000000)}};
        ::setitimer(ITIMER_REAL, &timer, nullptr);
    }
    SetupAlarm(const SetupAlarm&) = delete;
    SetupAlarm& operator=(const SetupAlarm&) = delete;
    ~SetupAlarm()
    {
        // A signal the timer sent before it stopped is delivered as this
        // call returns: none is left for the restored action.
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        setup_socket = -1;
        ::sigaction(SIGALRM, &previous_, nullptr);
    }

private:
    struct sigaction previous_ {};
};

// The cookie that the user's authority file holds for this machine's
// display N, looked up as libxcb looks it up for a local socket.
class LocalCookie {
public:
    explicit LocalCookie(int number)
    {
        char host[HOST_NAME_MAX + 1] = {};
        if (::gethostname(host, sizeof host - 1) != 0)
            host[0] = '\0';
        const std::string display = std::to_string(number);
        static char name[] = "MIT-MAGIC-COOKIE-1";
        char* names[] = {name};
        int lengths[] = {static_cast<int>(sizeof name - 1)};
        auth_ = XauGetBestAuthByAddr(FamilyLocal, static_cast<unsigned short>(std::strlen(host)), host,
                                     static_cast<unsigned short>(display.size()), display.data(), 1, names,
                                     lengths);
        if (auth_)
            info_ = {auth_->name_length, auth_->name, auth_->data_length, auth_->data};
    }
    LocalCookie(const LocalCookie&) = delete;
    LocalCookie& operator=(const LocalCookie&) = delete;
    ~LocalCookie()
    {
        if (auth_)
            XauDisposeAuth(auth_);
    }
    xcb_auth_info_t* get() { return auth_ ? &info_ : nullptr; }

private:
    Xauth* auth_ = nullptr;
    xcb_auth_info_t info_{};
};

std::expected<std::pair<XConnection, int>, Failure> connect_local(int number, int screen, TimePoint deadline)
{
    auto fd = connect_local_socket(number, deadline);
    if (!fd)
        return std::unexpected(fd.error());
    auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - ReadBudget::Clock::now());
    if (left.count() <= 0)
        return std::unexpected(Failure::timed_out);
    LocalCookie cookie(number);
    xcb_connection_t* c;
    {
        SetupAlarm alarm(fd->get(), left);
        // libxcb owns the descriptor from here, also when it fails.
        c = xcb_connect_to_fd(fd->release(), cookie.get());
    }
    XConnection connection(c);
    if (setup_cut_short)
        return std::unexpected(Failure::timed_out);
    return std::pair(std::move(connection), screen);
}

std::expected<std::pair<XConnection, int>, Failure> connect_within(const char* display, TimePoint deadline)
{
    char* host = nullptr;
    int number = 0, screen = 0;
    if (!xcb_parse_display(display, &host, &number, &screen))
        return std::unexpected(Failure::lost);
    const bool local = *host == '\0' || std::strcmp(host, "unix") == 0;
    std::free(host);
    if (local)
        return connect_local(number, screen, deadline);
    return connect_in_thread(display, deadline);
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
    const std::string cannot_open = std::string("cannot open the X display \"") + display + "\"";

    auto connected = connect_within(display, budget.deadline_for(CLIPBOARD_WAIT));
    if (!connected) {
        if (connected.error() == Failure::lost)
            return unavailable(Why::no_server, cannot_open);
        return std::unexpected(x11_server_silent(display, budget));
    }
    auto& [connection, screen_number] = *connected;
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c))
        return unavailable(Why::no_server, cannot_open);

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return unavailable(Why::no_server, cannot_open);

    XcbConnection x11(c, *screens.data);
    return read_x11_selection(x11, display, budget);
}

}  // namespace tovel
