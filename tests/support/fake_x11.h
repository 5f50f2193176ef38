// An X server with one selection owner, in memory: it keeps the properties
// of the reader's window as a server does (GetProperty's offsets, lengths
// and bytes_after), and the owner answers each conversion as its script
// says, in one property or by INCR, on time or late. Time is a clock of its
// own that moves only when the reader waits; every deadline the reader
// gives is checked against the budget's.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/x11_transfer.h"

namespace tovel::testing {

class FakeX11 final : public X11Connection {
public:
    using Clock = ReadBudget::Clock;
    using Duration = Clock::duration;

    // The clock of every fake, for ReadBudget(..., FakeX11::now).
    static inline TimePoint clock{};
    static TimePoint now() { return clock; }

    // How the owner answers one target.
    struct Answer {
        enum class How { refuse, property, incr, silent };
        How how = How::property;
        std::string data;          // property: its bytes; incr: all pieces together
        std::size_t piece = 4096;  // incr: the bytes of each piece
        bool endless = false;      // incr: starts over instead of sending the empty end
        std::optional<std::size_t> stall_after;  // incr: pieces sent before it falls silent
        Duration delay{};          // before the answer and before each piece
    };
    std::map<std::string, Answer, std::less<>> answers;  // by target name; missing: refused
    bool noise = false;  // other events before each of the owner's
    // Other events, one each this often, for ten minutes: a stream that a
    // wait must not follow past its end.
    Duration flood{};

    // The server answers this many requests (InternAtom counts once, each
    // GetProperty once), then falls silent or breaks the connection.
    std::size_t server_answers = SIZE_MAX;
    bool server_breaks = false;

    // What the reader did.
    std::size_t bad_deadlines = 0;  // waits that could have ended later than the budget allows
    std::size_t deletes_out_of_turn = 0;  // deletions of a property not there

    explicit FakeX11(TimePoint read_deadline)
        : read_deadline_(read_deadline), flood_end_(clock + std::chrono::minutes(10))
    {
    }

    // Whether every property the owner wrote was taken (read and deleted).
    bool window_clean() const { return properties_.empty(); }

    // The atom of a name; the same one intern_atoms gives.
    X11Id atom(std::string_view name)
    {
        auto found = std::ranges::find(atom_names_, name);
        if (found != atom_names_.end())
            return static_cast<X11Id>(found - atom_names_.begin()) + FIRST_ATOM;
        atom_names_.emplace_back(name);
        return static_cast<X11Id>(atom_names_.size() - 1) + FIRST_ATOM;
    }

    // The TARGETS answer listing these names, as atoms.
    Answer targets(std::initializer_list<std::string_view> names)
    {
        Answer a;
        for (std::string_view name : names) {
            X11Id id = atom(name);
            a.data.append(reinterpret_cast<const char*>(&id), 4);
        }
        return a;
    }

    X11Id window() const override { return WINDOW; }

    Result<std::vector<X11Id>> intern_atoms(std::span<const std::string_view> names, TimePoint deadline) override
    {
        if (auto failure = server_turn(deadline))
            return std::unexpected(*failure);
        std::vector<X11Id> atoms;
        for (std::string_view name : names)
            atoms.push_back(atom(name));
        return atoms;
    }

    void convert_selection(X11Id selection, X11Id target, X11Id property) override
    {
        std::string name = atom_names_.at(target - FIRST_ATOM);
        auto found = answers.find(name);
        Answer answer;
        answer.how = Answer::How::refuse;
        if (found != answers.end())
            answer = found->second;
        if (selection != atom("CLIPBOARD") || answer.how == Answer::How::silent)
            return;
        auto notify = [selection, target](X11Id where) {
            return X11Event{X11Event::Kind::selection_notify, WINDOW, selection, target, where};
        };
        TimePoint at = clock + answer.delay;
        if (answer.how == Answer::How::refuse) {
            send(at, notify(X11_NONE), {});
            return;
        }
        if (answer.how == Answer::How::property) {
            set(at, property, target, answer.data);
            send(at, notify(property), {});
            return;
        }
        auto size = static_cast<std::uint32_t>(answer.data.size());
        set(at, property, atom("INCR"), std::string(reinterpret_cast<const char*>(&size), 4));
        send(at, notify(property), {});
        incr_ = Incr{property, target, std::move(answer)};
    }

    Result<X11Event> next_event(TimePoint deadline) override
    {
        check(deadline);
        if (flood > Duration{} && clock < flood_end_ && (events_.empty() || events_.front().at > clock + flood)) {
            // Within the wait, one arrives each `flood`; past it they are
            // already there, and each takes a moment to handle.
            clock = clock < deadline ? std::min(clock + flood, deadline) : clock + std::chrono::milliseconds(1);
            return X11Event{};
        }
        if (events_.empty() || events_.front().at > deadline) {
            clock = std::max(clock, deadline);
            return std::unexpected(Failure::timed_out);
        }
        Pending next = std::move(events_.front());
        events_.pop_front();
        clock = std::max(clock, next.at);
        if (next.effect)
            next.effect();
        return next.event;
    }

    Result<X11Property> get_property(X11Id property, std::uint32_t offset, std::uint32_t length,
                                     TimePoint deadline) override
    {
        if (auto failure = server_turn(deadline))
            return std::unexpected(*failure);
        auto found = properties_.find(property);
        if (found == properties_.end())
            return X11Property{};
        const auto& [type, bytes] = found->second;
        std::size_t start = std::size_t{offset} * 4;
        if (start > bytes.size())
            return std::unexpected(Failure::lost);  // BadValue
        std::size_t end = std::min(bytes.size(), start + std::size_t{length} * 4);
        return X11Property{type, static_cast<std::uint32_t>(bytes.size() - end),
                           std::string_view(bytes).substr(start, end - start)};
    }

    void delete_property(X11Id property) override
    {
        if (properties_.erase(property) == 0) {
            ++deletes_out_of_turn;
            return;
        }
        send(clock, {X11Event::Kind::other, WINDOW, X11_NONE, X11_NONE, property}, {});  // PropertyNotify Delete
        if (!incr_ || incr_->property != property)
            return;
        Incr& t = *incr_;
        if (t.done || (t.answer.stall_after && t.pieces == *t.answer.stall_after)) {
            incr_.reset();
            return;
        }
        std::string piece;
        if (!t.answer.data.empty() && t.answer.piece > 0) {
            if (t.answer.endless && t.sent == t.answer.data.size())
                t.sent = 0;
            piece = t.answer.data.substr(t.sent, t.answer.piece);
        }
        t.sent += piece.size();
        t.done = piece.empty();
        ++t.pieces;
        TimePoint at = clock + t.answer.delay;
        set(at, property, t.target, std::move(piece));
    }

private:
    static constexpr X11Id WINDOW = 0x400001;
    static constexpr X11Id FIRST_ATOM = 100;

    struct Pending {
        TimePoint at;
        X11Event event;
        std::function<void()> effect;  // what the server has done by then
    };
    struct Incr {
        X11Id property, target;
        Answer answer;
        std::size_t sent = 0, pieces = 0;
        bool done = false;
    };

    void check(TimePoint deadline)
    {
        if (deadline > std::min(clock + CLIPBOARD_WAIT, read_deadline_))
            ++bad_deadlines;
    }

    // Whether the server answers this request; when not, the time passes.
    std::optional<Failure> server_turn(TimePoint deadline)
    {
        check(deadline);
        // An answer takes some time: none comes once the time is up.
        if (server_answers > 0 && deadline > clock) {
            --server_answers;
            return std::nullopt;
        }
        if (server_breaks)
            return Failure::lost;
        clock = std::max(clock, deadline);
        return Failure::timed_out;
    }

    void send(TimePoint at, X11Event event, std::function<void()> effect)
    {
        if (noise) {
            // Answers meant for others, and a change of another property.
            events_.push_back({at, {X11Event::Kind::selection_notify, WINDOW + 1, event.selection, event.target,
                                    event.property}, {}});
            events_.push_back({at, {X11Event::Kind::selection_notify, WINDOW, event.selection,
                                    event.target + 1000, X11_NONE}, {}});
            events_.push_back({at, {X11Event::Kind::property_new_value, WINDOW, X11_NONE, X11_NONE, 1}, {}});
        }
        events_.push_back({at, event, std::move(effect)});
    }

    // The owner writes a property; the reader hears of it by PropertyNotify.
    void set(TimePoint at, X11Id property, X11Id type, std::string bytes)
    {
        send(at, {X11Event::Kind::property_new_value, WINDOW, X11_NONE, X11_NONE, property},
             [this, property, type, bytes = std::move(bytes)]() mutable {
                 properties_[property] = {type, std::move(bytes)};
             });
    }

    TimePoint read_deadline_;
    TimePoint flood_end_;
    std::vector<std::string> atom_names_;
    std::map<X11Id, std::pair<X11Id, std::string>> properties_;
    std::deque<Pending> events_;
    std::optional<Incr> incr_;
};

}  // namespace tovel::testing
