// The X11 read over an X server in memory: what the owner sends, how it is
// put together, and where the budget ends it.
#include <gtest/gtest.h>

#include <string>

#include "fake_x11.h"
#include "linux/x11_transfer.h"

namespace tovel {
namespace {

using namespace std::chrono_literals;
using testing::FakeX11;
using Answer = FakeX11::Answer;
using How = Answer::How;
using Why = SelectionUnavailable::Why;

const std::string URIS(URI_LIST), GNOME(GNOME_COPIED_FILES);
// The tests compare whole messages, so rewording a cause or changing the one-second wait in the
// reader fails them here. This text blames the clipboard's owner, the next one the X server: the
// two waits must stay distinguishable.
const std::string OWNER_SILENT = "the clipboard's owner did not answer within 1 second";
// The ":7" is the display name that read_with passes to the reader.
const std::string SERVER_SILENT = "the X display \":7\" did not answer within 1 second";
const std::string LOST = "lost the connection to the X display \":7\"";

// A list of n bytes that shows where each part of it came from.
std::string list_of(std::size_t n)
{
    std::string s;
    s.reserve(n);
    // The running number makes every line different, so a part that is lost, repeated or out of
    // order changes the bytes.
    for (std::size_t i = 0; s.size() < n; ++i)
        s += "file:///d/" + std::to_string(i) + "\r\n";
    s.resize(n);
    return s;
}

// Empty data is still an answer: a property that exists and holds no bytes. A type without an
// entry in answers is refused instead, and the tests rely on that difference.
Answer property(std::string data, std::chrono::milliseconds delay = {})
{
    Answer a;
    a.data = std::move(data);
    a.delay = delay;
    return a;
}

// The data goes out in properties of at most `piece` bytes: 700 bytes by 64 make eleven, the last
// of 60. INCR normally ends with an empty property; an endless owner never gets that far, so only
// the budget can stop the read.
Answer incr(std::string data, std::size_t piece, std::chrono::milliseconds delay = {}, bool endless = false)
{
    Answer a = property(std::move(data), delay);
    a.how = How::incr;
    a.piece = piece;
    a.endless = endless;
    return a;
}

// Silence is not refusal: a refused type lets the reader go on to the next one, while silence
// costs it a full wait and fails the read.
Answer silent()
{
    Answer a;
    a.how = How::silent;
    return a;
}

// The elapsed time is fake time and leaves out what an earlier attempt spent, so tests can compare
// it exactly.
struct Outcome {
    std::expected<SelectionData, SelectionUnavailable> read;
    FakeX11::Duration elapsed;
};

// The read over a fresh fake that `setup` scripts, with this budget; the
// fake must have seen every wait within the budget.
template <class Setup>
Outcome read_with(Setup setup, std::size_t bytes = CLIPBOARD_READ_BYTES, FakeX11::Duration spent = {})
{
    // The clock is shared by all fakes. It must be reset before the budget is made, because the
    // budget fixes its deadline at construction.
    FakeX11::clock = {};
    ReadBudget budget(CLIPBOARD_READ_TIME, bytes, FakeX11::now);
    FakeX11::clock += spent;  // taken by an earlier attempt
    // This works out the budget's own deadline again. With 9.7 s spent the clock stands at 9.7 s,
    // and 9.7 - 9.7 + 10 gives 10 s, leaving the read 300 ms.
    FakeX11 fake(FakeX11::clock - spent + CLIPBOARD_READ_TIME);
    setup(fake);
    auto start = FakeX11::clock;
    auto read = read_x11_selection(fake, ":7", budget);
    // These hold for failed reads too. They are EXPECTs because an ASSERT cannot be used in a
    // function that returns a value.
    EXPECT_EQ(fake.bad_deadlines, 0u);
    EXPECT_EQ(fake.deletes_out_of_turn, 0u);
    // Only a finished read must leave its window clean; one whose connection broke has no way to
    // delete what is still there.
    if (read) {
        EXPECT_TRUE(fake.window_clean());
    }
    return {std::move(read), FakeX11::clock - start};
}

void expect_data(const Outcome& o, const std::string& type, const std::string& bytes)
{
    // A failed ASSERT leaves only this helper, not the calling test. A caller that goes on to use
    // the value has to check it again.
    ASSERT_TRUE(o.read.has_value()) << o.read.error().cause;
    EXPECT_EQ(o.read->type, type);
    EXPECT_EQ(o.read->bytes.size(), bytes.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes; the sizes above are
    // printed instead.
    EXPECT_TRUE(o.read->bytes == bytes);
}

void expect_failure(const Outcome& o, Why why, const std::string& cause)
{
    ASSERT_FALSE(o.read.has_value()) << o.read->bytes.size() << " bytes of " << o.read->type;
    EXPECT_EQ(o.read.error().why, why);
    EXPECT_EQ(o.read.error().cause, cause);
}

TEST(X11Transfer, WhatTheOwnerSendsIsPutTogetherWhole)
{
    struct Case {
        const char* name;
        std::function<void(FakeX11&)> owner;
        std::string type, bytes;
    };
    const std::string small = list_of(700);
    const std::string big = list_of(3'660'000);      // one property, read in four pieces
    const std::string one_piece = list_of(1 << 20);  // exactly one GetProperty
    // The "copy" line is expected back with the rest, since the transfer hands over raw bytes. It
    // also keeps this list from being mistaken for the URI list.
    const std::string gnome = "copy\n" + list_of(600'000);
    const Case cases[] = {
        {"one property", [&](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({"TARGETS", "UTF8_STRING", URIS});
             x.answers[URIS] = property(small);
         }, URIS, small},
        {"the URI list is taken first, wherever it is listed", [&](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({GNOME, URIS});
             x.answers[URIS] = property(small);
             x.answers[GNOME] = property(gnome);
         }, URIS, small},
        {"events for others are passed over", [&](FakeX11& x) {
             x.noise = true;
             x.answers["TARGETS"] = x.targets({GNOME, URIS});
             x.answers[URIS] = incr(big, 262144);
         }, URIS, big},
        // An owner with nothing in one type may have the list in another.
        {"an empty URI list is passed over for GNOME's", [&](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({URIS, GNOME});
             x.answers[URIS] = property("");
             x.answers[GNOME] = property(gnome);
         }, GNOME, gnome},
        {"INCR of nothing is passed over, with other events", [&](FakeX11& x) {
             x.noise = true;
             x.answers["TARGETS"] = x.targets({GNOME, URIS});
             x.answers[URIS] = incr("", 4096);
             x.answers[GNOME] = incr(gnome, 262144);
         }, GNOME, gnome},
        // Listed, then refused (property None), as an owner does that
        // cannot give the URI list after all.
        {"a refused URI list is passed over for GNOME's", [&](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({URIS, GNOME});
             x.answers[GNOME] = property(gnome);
         }, GNOME, gnome},
        {"an empty URI list stands when GNOME's is refused", [&](FakeX11& x) {
             // An empty list is a result, though the last choice: it is kept while the other type
             // is tried and returned when that gives nothing. If both were refused, the read would
             // fail with no_file_list.
             x.answers["TARGETS"] = x.targets({URIS, GNOME});
             x.answers[URIS] = property("");
         }, URIS, ""},
        {"a property larger than one GetProperty", [&](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({URIS});
             x.answers[URIS] = property(big);
         }, URIS, big},
        {"a property of exactly one GetProperty", [&](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({URIS});
             x.answers[URIS] = property(one_piece);
         }, URIS, one_piece},
        {"INCR in GTK's pieces", [&](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({URIS});
             x.answers[URIS] = incr(big, 262144);
         }, URIS, big},
        {"INCR pieces larger than one GetProperty", [&](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({URIS});
             // Each full piece takes two GetProperty calls, 1,048,576 bytes and then 451,425, a
             // count that is not a multiple of four.
             x.answers[URIS] = incr(big, 1'500'001);
         }, URIS, big},
        {"INCR of one byte a piece", [&](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({URIS});
             x.answers[URIS] = incr("file:///a", 1);
         }, URIS, "file:///a"},
        {"TARGETS by INCR, one atom a piece, the last cut short", [&](FakeX11& x) {
             Answer t = x.targets({"TARGETS", "UTF8_STRING", URIS});
             // Three atoms of four bytes and these two make 14 bytes, sent as 4, 4, 4 and 2. The
             // incomplete atom must be dropped without spoiling the others.
             t.data += "xy";
             x.answers["TARGETS"] = incr(t.data, 4);
             x.answers[URIS] = property(small);
         }, URIS, small},
        {"a type listed again and again", [&](FakeX11& x) {
             Answer t = x.targets({URIS});
             x.answers["TARGETS"] = property(std::string(t.data).append(t.data).append(t.data));
             x.answers[URIS] = property(small);
         }, URIS, small},
        {"an empty property", [&](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({URIS});
             x.answers[URIS] = property("");
         }, URIS, ""},
        {"INCR of nothing", [&](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({URIS});
             x.answers[URIS] = incr("", 4096);
         }, URIS, ""},
        {"answers just in time", [&](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({URIS});
             // Seven pieces, each just inside the one-second wait. Even with the announcement and
             // the closing empty property equally late, nine waits take 8.991 s, within the read's
             // ten.
             x.answers[URIS] = incr(small, 100, 999ms);
         }, URIS, small},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_data(read_with(c.owner), c.type, c.bytes);
    }
}

TEST(X11Transfer, AClipboardWithoutAFileList)
{
    const std::function<void(FakeX11&)> cases[] = {
        [](FakeX11&) {},  // no owner: every conversion refused
        [](FakeX11& x) { x.answers["TARGETS"] = x.targets({"TARGETS", "UTF8_STRING", "TEXT/URI-LIST"}); },
        // Offered, then refused.
        [](FakeX11& x) { x.answers["TARGETS"] = x.targets({URIS}); },
        // Three bytes are no atom.
        [](FakeX11& x) {
            // The list itself is on offer, so a reader that made an atom of the three bytes could
            // succeed here instead of finding nothing.
            x.answers["TARGETS"] = property(x.targets({URIS}).data.substr(0, 3));
            x.answers[URIS] = property("file:///a");
        },
    };
    for (const auto& setup : cases)
        expect_failure(read_with(setup), Why::no_file_list, "");
}

TEST(X11Transfer, EachWaitAndTheWholeReadAreBounded)
{
    struct Case {
        const char* name;
        std::function<void(FakeX11&)> owner;
        Why why;
        std::string cause;
        FakeX11::Duration elapsed;
        FakeX11::Duration spent = {};  // by an earlier attempt, before the read
    };
    const std::string small = list_of(700);
    const Case cases[] = {
        {"owner silent", [](FakeX11& x) { x.answers["TARGETS"] = silent(); },
         Why::no_answer, OWNER_SILENT, 1s},
        {"owner a moment too late", [&](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({URIS});
             x.answers[URIS] = property(small, 1001ms);
         }, Why::no_answer, OWNER_SILENT, 1s},
        {"a stream of other events does not stretch the wait", [](FakeX11& x) {
             // With an event every 10 ms, a wait that started afresh at each event would never
             // end; it has to run to a fixed deadline.
             x.flood = 10ms;
             x.answers["TARGETS"] = silent();
         }, Why::no_answer, OWNER_SILENT, 1s},
        {"owner silent after an empty URI list", [](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({URIS, GNOME});
             x.answers[URIS] = property("");
             // Unlike a refusal, silence here fails the whole read: the empty list already
             // received is not returned in its place.
             x.answers[GNOME] = silent();
         }, Why::no_answer, OWNER_SILENT, 1s},
        {"INCR that stops after one piece", [&](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({URIS});
             Answer a = incr(small, 100);
             // The 100 bytes that did arrive are not handed over as a shorter list.
             a.stall_after = 1;
             x.answers[URIS] = a;
         }, Why::no_answer, OWNER_SILENT, 1s},
        {"256 KiB every 0.5 s, for ever", [&](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({URIS});
             x.answers[URIS] = incr(list_of(1 << 20), 262144, 500ms, true);
         }, Why::no_answer, std::string(TOO_SLOW_CAUSE), 10s},
        {"14 bytes every 0.9 s, for ever", [&](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({URIS});
             // No single wait reaches one second, so the read's deadline must end this: eleven
             // waits take 9.9 s and the twelfth is cut after 0.1 s. The cause then says too slow,
             // not that the owner was silent.
             x.answers[URIS] = incr(small, 14, 900ms, true);
         }, Why::no_answer, std::string(TOO_SLOW_CAUSE), 10s},
        {"a wait cut short by what an earlier attempt spent", [](FakeX11& x) {
             x.answers["TARGETS"] = silent();
         }, Why::no_answer, std::string(TOO_SLOW_CAUSE), 300ms, 9700ms},
        {"no time left at all", [](FakeX11&) {}, Why::no_answer, std::string(TOO_SLOW_CAUSE), 0s, 10s},
        {"server silent at once", [](FakeX11& x) { x.server_answers = 0; },
         Why::no_answer, SERVER_SILENT, 1s},
        {"server silent midway through a property", [](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({URIS});
             x.answers[URIS] = property(list_of(3 << 20));
             // The 3 MiB property needs three GetProperty calls; the first is answered and the
             // second is not.
             x.server_answers = 3;
         }, Why::no_answer, SERVER_SILENT, 1s},
        {"server silent when the read's time is up", [](FakeX11& x) { x.server_answers = 0; },
         Why::no_answer, std::string(TOO_SLOW_CAUSE), 500ms, 9500ms},
        {"connection broken", [&](FakeX11& x) {
             x.answers["TARGETS"] = x.targets({URIS});
             x.answers[URIS] = property(small);
             // The break comes at the third request and is reported at once, without waiting out
             // the second, hence an elapsed time of 0 s.
             x.server_answers = 2;
             x.server_breaks = true;
         }, Why::no_server, LOST, 0s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = read_with(c.owner, CLIPBOARD_READ_BYTES, c.spent);
        expect_failure(o, c.why, c.cause);
        EXPECT_EQ(o.elapsed, c.elapsed);
    }
}

TEST(X11Transfer, TheOwnersBytesWithinTheBudget)
{
    const std::string small = list_of(700);

    // Up to the limit and not one byte more. TARGETS, and the size INCR's
    // first property announces, are given back once read: the list itself
    // has the whole budget.
    for (bool by_incr : {false, true}) {
        SCOPED_TRACE(by_incr ? "INCR" : "one property");
        auto owner = [&](FakeX11& x) {
            // The three atoms take 12 bytes. If they stayed charged, a budget of 700 would have
            // only 688 left for the list, and the exact fit below would fail.
            x.answers["TARGETS"] = x.targets({"TARGETS", URIS, "UTF8_STRING"});
            x.answers[URIS] = by_incr ? incr(small, 64) : property(small);
        };
        expect_data(read_with(owner, small.size()), URIS, small);
        expect_failure(read_with(owner, small.size() - 1), Why::no_answer, std::string(TOO_MUCH_DATA_CAUSE));
    }

    // The bytes kept never have room for more than the budget allows, in
    // small pieces or in pieces that are properties of several parts.
    const std::string list = list_of(5 * (5 << 18));
    // 6,553,600 bytes arrive as 100 pieces of 65,536, or as five of 1,310,720 that each take two
    // GetProperty calls.
    for (std::size_t piece : {std::size_t{65536}, std::size_t{5 << 18}}) {
        SCOPED_TRACE(piece);
        const std::size_t exact = list.size();
        auto o = read_with([&](FakeX11& x) {
            x.answers["TARGETS"] = x.targets({URIS});
            x.answers[URIS] = incr(list, piece);
        }, exact);
        expect_data(o, URIS, list);
        ASSERT_TRUE(o.read.has_value());
        // Plain doubling from 65,536 would end at a capacity of 8,388,608, above the limit, so the
        // buffer's growth has to be capped by the budget.
        EXPECT_LE(o.read->bytes.capacity(), exact);
    }

    // For ever, as fast as the reader takes it: the list, or TARGETS.
    for (const char* endless : {"text/uri-list", "TARGETS"}) {
        SCOPED_TRACE(endless);
        auto o = read_with([&](FakeX11& x) {
            x.answers["TARGETS"] = x.targets({URIS});
            // Built while the TARGETS answer is still the real one, so that the endless TARGETS
            // begins with a valid atom. There is no delay, which leaves the byte limit, not the
            // clock, to end the read.
            Answer forever = incr(x.answers["TARGETS"].data + list_of(1 << 20), 262144, {}, true);
            x.answers[URIS] = property(small);
            // This must come last: it replaces one of the two answers set above.
            x.answers[endless] = forever;
        });
        expect_failure(o, Why::no_answer, std::string(TOO_MUCH_DATA_CAUSE));
    }

    // A property larger than the limit is refused at its first piece.
    const std::string big = list_of(3 << 20);
    auto o = read_with([&](FakeX11& x) {
        x.answers["TARGETS"] = x.targets({URIS});
        x.answers[URIS] = property(big);
        // The first piece, 1 MiB, would fit the 2 MiB limit by itself, so the refusal must come
        // from the size of the whole property. Asking for a second piece would meet the broken
        // connection and give no_server instead.
        x.server_answers = 3;  // InternAtom, TARGETS, the first piece: no more
        x.server_breaks = true;
    }, 2 << 20);
    expect_failure(o, Why::no_answer, std::string(TOO_MUCH_DATA_CAUSE));
}

}  // namespace
}  // namespace tovel
