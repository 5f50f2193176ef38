// The CLIPBOARD selection of an X server, read over a connection that the
// caller made: which requests are sent in which order, and how the owner's
// answer is put together (the TARGETS list, a property read in pieces, an
// INCR transfer), all within one budget. The connection itself is an
// interface, so that this is tested without a server.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "linux/clipboard.h"
#include "linux/read_budget.h"

namespace tovel {

// An atom or a window; 0 is None.
using X11Id = std::uint32_t;
inline constexpr X11Id X11_NONE = 0;

// A property is read in pieces of this many 32-bit units (1 MiB).
inline constexpr std::uint32_t X11_PROPERTY_PIECE = 262144;

// The events the read looks at; every other event is `other`.
struct X11Event {
    enum class Kind { selection_notify, property_new_value, other };
    Kind kind = Kind::other;
    X11Id window = X11_NONE;     // the requestor, or the window whose property changed
    X11Id selection = X11_NONE;  // selection_notify only
    X11Id target = X11_NONE;     // selection_notify only
    X11Id property = X11_NONE;   // where the answer is (None: refused), or the property that changed
};

struct X11Property {
    X11Id type = X11_NONE;
    std::uint32_t bytes_after = 0;  // what follows the piece
    std::string_view value;         // valid until the next call on the connection
};

// The X requests the read makes. A wait ends by its deadline; past it, or
// when the connection is broken (an X error included), it gives a failure.
class X11Connection {
public:
    using TimePoint = ReadBudget::Clock::time_point;
    enum class Failure { timed_out, lost };
    template <class T>
    using Result = std::expected<T, Failure>;

    virtual ~X11Connection() = default;

    // Our window, selected for PropertyChange: the owner writes its answers
    // into its properties.
    virtual X11Id window() const = 0;
    // InternAtom for each name, all sent before the first answer is awaited.
    virtual Result<std::vector<X11Id>> intern_atoms(std::span<const std::string_view> names, TimePoint deadline) = 0;
    // ConvertSelection into a property of our window, sent at once.
    virtual void convert_selection(X11Id selection, X11Id target, X11Id property) = 0;
    virtual Result<X11Event> next_event(TimePoint deadline) = 0;
    // GetProperty of our window, of any type, without deleting it: `length`
    // 32-bit units from `offset` ones.
    virtual Result<X11Property> get_property(X11Id property, std::uint32_t offset, std::uint32_t length,
                                             TimePoint deadline) = 0;
    // DeleteProperty, sent at once: an owner sending INCR waits for it.
    virtual void delete_property(X11Id property) = 0;
};

// The file list on CLIPBOARD: TARGETS first, then the file-list types
// offered, as take_file_list asks for them. Each answer of the server and
// of the owner is awaited for at most CLIPBOARD_WAIT, never past the
// budget's deadline, and every byte of the owner's is charged to the
// budget before it is kept. `display` names the server in the causes.
[[nodiscard]] std::expected<SelectionData, SelectionUnavailable> read_x11_selection(X11Connection& connection,
                                                                                  std::string_view display,
                                                                                  ReadBudget& budget);

// A wait for the X server itself (its setup, a reply) that ran out: the
// display did not answer in time, or the whole read's time is up.
[[nodiscard]] SelectionUnavailable x11_server_silent(std::string_view display, const ReadBudget& budget);

}  // namespace tovel
