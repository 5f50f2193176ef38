// The X11 read over an X server in memory whose owner answers as the input
// says: each target refused, silent, in one property or by INCR, in pieces
// of any size, late, endless or stopping midway; the server silent or gone
// after some requests; other events in between; any budget. The read must
// end, keep every wait within the budget, and give either the owner's
// bytes whole or a failure that says truly why.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "fake_x11.h"
#include "linux/x11_transfer.h"

namespace {

using namespace std::chrono_literals;
using tovel::testing::FakeX11;
using Answer = FakeX11::Answer;
using How = Answer::How;
using Why = tovel::SelectionUnavailable::Why;

constexpr std::size_t TYPES = std::size(tovel::FILE_LIST_TYPES);

// A piece size: the edges (one byte, one atom, GTK's, one GetProperty and
// more) or any.
std::size_t piece_size(FuzzedDataProvider& in)
{
    constexpr std::array<std::size_t, 6> sizes{1, 4, 14, 262144, 1 << 20, 1'500'001};
    if (in.ConsumeBool())
        return sizes[in.ConsumeIntegralInRange<std::size_t>(0, sizes.size() - 1)];
    return in.ConsumeIntegralInRange<std::size_t>(1, 70000);
}

Answer answer(FuzzedDataProvider& in, std::string data)
{
    Answer a;
    a.how = static_cast<How>(in.ConsumeIntegralInRange(0, 3));
    a.data = std::move(data);
    a.piece = piece_size(in);
    a.endless = in.ConsumeIntegralInRange(0, 7) == 0;
    if (in.ConsumeIntegralInRange(0, 7) == 0)
        a.stall_after = in.ConsumeIntegralInRange<std::size_t>(0, 4);
    if (in.ConsumeBool())
        a.delay = std::chrono::milliseconds(in.ConsumeIntegralInRange(0, 1200));
    return a;
}

// Bytes of the input, repeated to sizes that need several GetProperty.
std::string data(FuzzedDataProvider& in)
{
    std::string unit = in.ConsumeRandomLengthString(64);
    std::size_t times = in.ConsumeBool() ? 1 : in.ConsumeIntegralInRange<std::size_t>(1, 40000);
    std::string all;
    for (std::size_t i = 0; i < times && !unit.empty(); ++i)
        all += unit;
    return all;
}

// At most about 2048 pieces an INCR transfer, so that a run takes
// milliseconds: larger pieces, and an endless transfer of more data (which
// is never read whole, so its bytes matter only for their number).
void bound_work(Answer& a, std::size_t limit)
{
    if (a.how != How::incr)
        return;
    std::size_t floor = (a.endless ? limit : a.data.size()) / 2048 + 1;
    while (a.endless && !a.data.empty() && a.data.size() < floor)
        a.data += a.data;
    a.piece = std::max(a.piece, floor);
}

// Whether an answer, once asked for, gives its data in full: by INCR, all
// its pieces and the empty end before it stops, if ever.
bool finishes(const Answer& a)
{
    if (a.how != How::incr)
        return a.how == How::property;
    if (a.endless && !a.data.empty())
        return false;
    std::size_t pieces = (a.data.size() + a.piece - 1) / a.piece + 1;
    return !a.stall_after || *a.stall_after >= pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider in(bytes, size);
    const std::size_t limit = in.ConsumeIntegralInRange<std::size_t>(0, 4 << 20);
    const auto spent = std::chrono::milliseconds(in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange(0, 11000));

    FakeX11::clock = {};
    tovel::ReadBudget budget(tovel::CLIPBOARD_READ_TIME, limit, FakeX11::now);
    const auto read_deadline = FakeX11::clock + tovel::CLIPBOARD_READ_TIME;
    FakeX11::clock += spent;
    const auto start = FakeX11::clock;
    FakeX11 x(read_deadline);
    x.noise = in.ConsumeBool();
    if (in.ConsumeIntegralInRange(0, 7) == 0)
        x.flood = std::chrono::milliseconds(in.ConsumeIntegralInRange(1, 2000));
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        x.server_answers = in.ConsumeIntegralInRange<std::size_t>(0, 12);
        x.server_breaks = in.ConsumeBool();
    }

    // TARGETS: any of the names that matter, any number of times, and
    // bytes that are no whole atom.
    std::vector<std::string_view> names;
    std::string listed;
    for (std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 6); n > 0; --n) {
        std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, TYPES + 1);
        std::string_view name = pick < TYPES ? tovel::FILE_LIST_TYPES[pick] : pick == TYPES ? "TARGETS" : "UTF8_STRING";
        tovel::X11Id atom = x.atom(name);
        listed.append(reinterpret_cast<const char*>(&atom), 4);
        names.push_back(name);
    }
    listed += in.ConsumeRandomLengthString(3).substr(0, 3);
    Answer targets = answer(in, listed);
    bound_work(targets, limit);
    x.answers["TARGETS"] = targets;
    std::array<Answer, TYPES> lists;
    for (std::size_t i = 0; i < TYPES; ++i) {
        lists[i] = answer(in, data(in));
        bound_work(lists[i], limit);
        x.answers[std::string(tovel::FILE_LIST_TYPES[i])] = lists[i];
    }

    auto read = tovel::read_x11_selection(x, ":7", budget);

    CHECK(x.bad_deadlines == 0);
    CHECK(x.deletes_out_of_turn == 0);
    CHECK(FakeX11::clock <= std::max(read_deadline, start));

    // The types asked for, when TARGETS came whole: the listed ones in
    // their order, until one has data; a refused one is passed over as an
    // empty one is. The first that is not refused is the one that must be
    // answered: without one, there is no file list.
    const auto refused = [&](std::size_t i) { return lists[i].how == How::refuse; };
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < TYPES; ++i) {
        if (std::ranges::find(names, tovel::FILE_LIST_TYPES[i]) == names.end())
            continue;
        if (!asked.empty() && !refused(asked.back()) && !lists[asked.back()].data.empty())
            break;
        asked.push_back(i);
    }
    std::optional<std::size_t> wanted;
    if (auto first = std::ranges::find_if_not(asked, refused); first != asked.end())
        wanted = *first;
    // What a whole read takes: the first type with data, else the first
    // answered.
    std::size_t taken = wanted.value_or(0);
    for (std::size_t i : asked) {
        if (!refused(i) && !lists[i].data.empty()) {
            taken = i;
            break;
        }
    }

    // What the read holds at once of an answer: its bytes, or INCR's
    // announced size before them. TARGETS is let go once looked through,
    // and an empty answer holds nothing: in the end the budget holds the
    // list alone.
    auto held = [](const Answer& a) { return std::max<std::size_t>(a.data.size(), a.how == How::incr ? 4 : 0); };
    bool fits = held(targets) <= limit;
    for (std::size_t i : asked)
        fits = fits && (lists[i].how == How::refuse || held(lists[i]) <= limit);
    if (read) {
        CHECK(finishes(targets) && wanted);
        CHECK(read->type == tovel::FILE_LIST_TYPES[taken]);
        CHECK(read->bytes == lists[taken].data);
        CHECK(limit - budget.bytes_left() == read->bytes.size());
        CHECK(x.window_clean());
    } else {
        const std::string& cause = read.error().cause;
        if (cause == tovel::TOO_MUCH_DATA_CAUSE) {
            CHECK(budget.overdrawn());
        } else if (cause == tovel::TOO_SLOW_CAUSE) {
            CHECK(budget.expired());
        } else if (cause == "the clipboard's owner did not answer within 1 second" ||
                   cause == "the X display \":7\" did not answer within 1 second") {
            CHECK(!budget.expired());
        } else if (cause.empty()) {
            CHECK(read.error().why == Why::no_file_list);
            CHECK(targets.how == How::refuse || (finishes(targets) && !wanted));
        } else {
            CHECK(cause == "lost the connection to the X display \":7\"");
            CHECK(x.server_breaks);
        }
    }

    // Given time, room and a server that answers, a list offered whole is
    // read whole.
    bool whole = wanted && finishes(lists[*wanted]);
    bool prompt = spent == 0ms && targets.delay == 0ms;
    for (std::size_t i : asked) {
        prompt = prompt && lists[i].delay == 0ms;
        whole = whole && (finishes(lists[i]) || refused(i));
    }
    if (prompt && fits && x.flood == FakeX11::Duration{} &&
        x.server_answers == SIZE_MAX && finishes(targets) && whole)
        CHECK(read.has_value());
    return 0;
}
