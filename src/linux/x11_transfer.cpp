#include "linux/x11_transfer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace tovel {
namespace {

using Why = SelectionUnavailable::Why;
using Failure = X11Connection::Failure;

constexpr std::string_view OWNER_SILENT = "the clipboard's owner did not answer within 1 second";

// The names interned in one round trip: these, then FILE_LIST_TYPES.
enum Name : std::size_t { CLIPBOARD, TARGETS, INCR, PROPERTY, FIRST_FILE_LIST_TYPE };
using Names = std::array<std::string_view, FIRST_FILE_LIST_TYPE + std::size(FILE_LIST_TYPES)>;
constexpr Names names()
{
    Names all{"CLIPBOARD", "TARGETS", "INCR", "TOVEL_CLIPBOARD"};
    std::ranges::copy(FILE_LIST_TYPES, all.begin() + FIRST_FILE_LIST_TYPE);
    return all;
}
constexpr auto NAMES = names();

std::unexpected<SelectionUnavailable> unavailable(Why why, std::string cause = {})
{
    return std::unexpected(SelectionUnavailable{why, std::move(cause)});
}

// Whose answer a wait was for: it names the one who did not give it.
enum class Waiting { server, owner };

class Transfer {
public:
    Transfer(X11Connection& connection, std::string_view display, ReadBudget& budget)
        : connection_(connection), display_(display), budget_(budget)
    {
    }

    // Interns NAMES; the atoms are in the same order.
    std::expected<void, SelectionUnavailable> intern()
    {
        auto atoms = connection_.intern_atoms(NAMES, budget_.deadline_for(CLIPBOARD_WAIT));
        if (!atoms)
            return failed(Waiting::server, atoms.error());
        if (atoms->size() != NAMES.size())
            return lost();
        atoms_ = std::move(*atoms);
        return {};
    }
    X11Id atom(std::size_t name) const { return atoms_[name]; }

    // The owner's answer for a target: its bytes, or none when it refused.
    std::expected<std::optional<std::string>, SelectionUnavailable> convert(X11Id target)
    {
        X11Id window = connection_.window();
        connection_.convert_selection(atom(CLIPBOARD), target, atom(PROPERTY));
        auto notify = wait_for([&](const X11Event& e) {
            return e.kind == X11Event::Kind::selection_notify && e.window == window &&
                   e.selection == atom(CLIPBOARD) && e.target == target;
        });
        if (!notify)
            return std::unexpected(notify.error());
        // No owner, or an owner that cannot give this target.
        if (notify->property == X11_NONE)
            return std::optional<std::string>();

        std::string data;
        auto type = read_property(data);
        if (!type)
            return std::unexpected(type.error());
        if (*type != atom(INCR))
            return std::optional<std::string>(std::move(data));

        // INCR: the owner sends the data in pieces, each once the last was
        // taken (the property deleted), and ends with an empty one. The
        // window has selected PropertyChange since it was made, so no new
        // piece can be missed. The size it announced is not trusted.
        budget_.release(data.size());
        data.clear();
        for (;;) {
            auto piece = wait_for([&](const X11Event& e) {
                return e.kind == X11Event::Kind::property_new_value && e.window == window &&
                       e.property == atom(PROPERTY);
            });
            if (!piece)
                return std::unexpected(piece.error());
            std::size_t before = data.size();
            if (auto t = read_property(data); !t)
                return std::unexpected(t.error());
            if (data.size() == before)
                return std::optional<std::string>(std::move(data));
        }
    }

private:
    std::unexpected<SelectionUnavailable> lost() const
    {
        return unavailable(Why::no_server, "lost the connection to the X display " + quoted_for_cause(display_));
    }

    std::unexpected<SelectionUnavailable> failed(Waiting who, Failure failure) const
    {
        if (failure == Failure::lost)
            return lost();
        if (who == Waiting::server)
            return std::unexpected(x11_server_silent(display_, budget_));
        if (budget_.expired())
            return unavailable(Why::no_answer, std::string(TOO_SLOW_CAUSE));
        return unavailable(Why::no_answer, std::string(OWNER_SILENT));
    }

    // The first event that matches, within one wait; the others are
    // dropped. A stream of other events does not stretch the wait.
    template <class Match>
    std::expected<X11Event, SelectionUnavailable> wait_for(Match match)
    {
        auto deadline = budget_.deadline_for(CLIPBOARD_WAIT);
        for (;;) {
            auto event = connection_.next_event(deadline);
            if (!event)
                return failed(Waiting::owner, event.error());
            if (match(*event))
                return *event;
            if (budget_.now() >= deadline)
                return failed(Waiting::owner, Failure::timed_out);
        }
    }

    // Appends the owner's bytes once the budget has taken them. The string
    // never grows past what the budget still allows: at its limit, growth
    // by doubling would hold twice the data at once.
    [[nodiscard]] bool keep(std::string& data, std::string_view piece)
    {
        if (!budget_.charge(piece.size()))
            return false;
        grow_within(data, piece.size(), data.size() + piece.size() + budget_.bytes_left());
        data.append(piece);
        return true;
    }

    // The whole property appended to `data`, read in pieces and then
    // deleted; gives its type.
    std::expected<X11Id, SelectionUnavailable> read_property(std::string& data)
    {
        constexpr std::size_t piece_bytes = std::size_t{X11_PROPERTY_PIECE} * 4;
        X11Id type = X11_NONE;
        for (std::uint32_t offset = 0;; offset += X11_PROPERTY_PIECE) {
            auto reply = connection_.get_property(atom(PROPERTY), offset, X11_PROPERTY_PIECE,
                                                  budget_.deadline_for(CLIPBOARD_WAIT));
            if (!reply)
                return failed(Waiting::server, reply.error());
            if (offset == 0)
                type = reply->type;
            // A property larger than what is left is refused before a
            // byte of it is read; one that fits is given its room at once.
            std::size_t size = reply->value.size();
            std::size_t whole = size + reply->bytes_after;
            if (whole > budget_.bytes_left()) {
                (void)budget_.charge(whole);
                return unavailable(Why::no_answer, std::string(TOO_MUCH_DATA_CAUSE));
            }
            if (offset == 0 && reply->bytes_after > 0)
                grow_within(data, whole, data.size() + whole);
            if (!keep(data, reply->value))
                return unavailable(Why::no_answer, std::string(TOO_MUCH_DATA_CAUSE));
            if (reply->bytes_after == 0)
                break;
            // A server gives whole pieces while more follows; any other
            // answer would misplace the rest.
            if (size != piece_bytes)
                return lost();
        }
        connection_.delete_property(atom(PROPERTY));
        return type;
    }

    X11Connection& connection_;
    std::string_view display_;
    ReadBudget& budget_;
    std::vector<X11Id> atoms_;
};

}  // namespace

SelectionUnavailable x11_server_silent(std::string_view display, const ReadBudget& budget)
{
    if (budget.expired())
        return {Why::no_answer, std::string(TOO_SLOW_CAUSE)};
    return {Why::no_answer, "the X display " + quoted_for_cause(display) + " did not answer within 1 second"};
}

std::expected<SelectionData, SelectionUnavailable> read_x11_selection(X11Connection& connection,
                                                                    std::string_view display, ReadBudget& budget)
{
    Transfer transfer(connection, display, budget);
    if (auto interned = transfer.intern(); !interned)
        return std::unexpected(interned.error());

    auto targets = transfer.convert(transfer.atom(TARGETS));
    if (!targets)
        return std::unexpected(targets.error());
    if (!*targets)
        return unavailable(Why::no_file_list);

    // Only the file-list types are named: the others need no round trip
    // to learn their names.
    // Each type once, however often the owner lists it.
    std::array<bool, std::size(FILE_LIST_TYPES)> listed{};
    const std::string& list = **targets;
    for (std::size_t at = 0; at + 4 <= list.size(); at += 4) {
        X11Id atom;
        std::memcpy(&atom, list.data() + at, 4);
        for (std::size_t i = 0; i < listed.size(); ++i)
            listed[i] = listed[i] || atom == transfer.atom(FIRST_FILE_LIST_TYPE + i);
    }
    std::vector<std::string> offered;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (listed[i])
            offered.emplace_back(FILE_LIST_TYPES[i]);
    }
    budget.release(list.size());
    targets->reset();
    return take_file_list(offered, [&](std::string_view type) {
        std::size_t index =
            static_cast<std::size_t>(std::ranges::find(FILE_LIST_TYPES, type) - std::begin(FILE_LIST_TYPES));
        return transfer.convert(transfer.atom(FIRST_FILE_LIST_TYPE + index));
    });
}

}  // namespace tovel
