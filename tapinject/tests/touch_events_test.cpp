// Touch scripts against a simulated /dev/uinput: the exact protocol B events
// they produce, and the contacts the desktop reads back from them.

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MultitouchReplay.h"
#include "UinputSimulator.h"
#include "touch_events.h"
#include "touchapi.h"

using namespace tapinject_test;
using uinputsim::Contact;
using uinputsim::MultitouchReplay;
using uinputsim::UinputSimulator;

namespace {

constexpr double kWidth = 1920;
constexpr double kHeight = 1080;
constexpr int kAxisMax = 32767;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Script = std::function<void(TouchController*)>;

} // namespace

namespace uinputsim {
// Lets GoogleTest print the desktop's contacts in failure messages.
inline void PrintTo(const Contact& c, std::ostream* out)
{
    *out << "{id " << c.trackingId << " at " << c.x << ", " << c.y << "}";
}
} // namespace uinputsim

namespace {

// Runs a script on a fresh handle over a fresh simulated device.
Events eventsOf(const Script& script, double width = kWidth, double height = kHeight)
{
    UinputSimulator sim;
    TouchController* h = createReference(width, height);
    script(h);
    Events events = sim.events();
    dispose(h);
    return events;
}

// Every event within the range the device declared for its axis, its time
// left at 0 (the kernel stamps events itself).
void expectWithinDeclaredRanges(const uinputsim::Client& device)
{
    ASSERT_TRUE(device.record.has_value());
    for (const InputEvent& e : device.events) {
        SCOPED_TRACE(uinputsim::describe(e));
        EXPECT_TRUE(device.declares(e.type, e.code));
        EXPECT_EQ(e.seconds, 0);
        EXPECT_EQ(e.microseconds, 0);
        if (e.type == EV_ABS) {
            EXPECT_GE(e.value, device.record->axes[e.code].minimum);
            EXPECT_LE(e.value, device.record->axes[e.code].maximum);
        }
    }
}

} // namespace

TEST(TapInjectScripts, WriteTheExactEvents)
{
    struct ScriptCase {
        const char* what;
        Script script;
        Events expected;
    };
    const ScriptCase cases[] = {
        {"two contacts take the first free slots",
         [](TouchController* h) {
             handleDown(h, 960, 540, 7);
             handleDown(h, 0, 0, 8);
         },
         contactAt(0, 7, 16384, 16384) + contactAt(1, 8, 0, 0)},
        {"a move writes the contact's slot and id, an up releases the slot without a position",
         [](TouchController* h) {
             handleDown(h, 960, 540, 7);
             handleDown(h, 0, 0, 8);
             handleMove(h, 480, 270, 8);
             handleUp(h, 480, 270, 7);
             handleMove(h, 1920, 1080, 8);
         },
         contactAt(0, 7, 16384, 16384) + contactAt(1, 8, 0, 0) + contactAt(1, 8, 8192, 8192) + releaseOf(0) +
             contactAt(1, 8, 32767, 32767)},
        {"an up or a move of an unknown id writes nothing",
         [](TouchController* h) {
             handleUp(h, 10, 10, 5);
             handleMove(h, 10, 10, 5);
             handleDown(h, 0, 0, 6);
             handleUp(h, 0, 0, 5);
             handleUp(h, 0, 0, 6);
             handleUp(h, 0, 0, 6);
         },
         contactAt(0, 6, 0, 0) + releaseOf(0)},
        {"a slot freed by an up is taken again first",
         [](TouchController* h) {
             handleDown(h, 0, 0, 1);
             handleDown(h, 0, 0, 2);
             handleUp(h, 0, 0, 1);
             handleDown(h, 0, 0, 3);
         },
         contactAt(0, 1, 0, 0) + contactAt(1, 2, 0, 0) + releaseOf(0) + contactAt(0, 3, 0, 0)},
        {"ids beyond the tracking range keep their low 15 bits",
         [](TouchController* h) {
             handleDown(h, 0, 0, 70000);
             handleDown(h, 0, 0, 65535);
             handleDown(h, 0, 0, 32768);
             handleDown(h, 0, 0, -5);
             handleMove(h, 0, 0, 65535);
         },
         contactAt(0, 4464, 0, 0) + contactAt(1, 32767, 0, 0) + contactAt(2, 0, 0, 0) + contactAt(3, 32763, 0, 0) +
             contactAt(1, 32767, 0, 0)},
        {"a negative id holds its slot like any other",
         [](TouchController* h) {
             handleDown(h, 0, 0, -1);
             handleDown(h, 0, 0, 4);
             handleUp(h, 0, 0, -1);
         },
         contactAt(0, 32767, 0, 0) + contactAt(1, 4, 0, 0) + releaseOf(0)},
        {"a second down of a contact that is down moves it in its slot",
         [](TouchController* h) {
             handleDown(h, 0, 0, 4);
             handleDown(h, 480, 270, 4);
             handleMove(h, 0, 0, 4);
             handleUp(h, 0, 0, 4);
             handleDown(h, 0, 0, 9);
             handleDown(h, 0, 0, 10);
         },
         contactAt(0, 4, 0, 0) + contactAt(0, 4, 8192, 8192) + contactAt(0, 4, 0, 0) + releaseOf(0) +
             contactAt(0, 9, 0, 0) + contactAt(1, 10, 0, 0)},
        {"reset releases the contacts that are down and forgets them",
         [](TouchController* h) {
             handleDown(h, 0, 0, 1);
             handleDown(h, 0, 0, 2);
             reset(h);
             handleDown(h, 0, 0, 3);
             handleMove(h, 0, 0, 1);
             handleUp(h, 0, 0, 2);
         },
         contactAt(0, 1, 0, 0) + contactAt(1, 2, 0, 0) + releaseOf(0) + releaseOf(1) + contactAt(0, 3, 0, 0)},
        {"reset with nothing down writes nothing",
         [](TouchController* h) {
             handleDown(h, 0, 0, 4);
             handleDown(h, 0, 0, 4);
             handleUp(h, 0, 0, 4);
             reset(h);
             reset(h);
             handleDown(h, 0, 0, 5);
             handleDown(h, 0, 0, 6);
         },
         contactAt(0, 4, 0, 0) + contactAt(0, 4, 0, 0) + releaseOf(0) + contactAt(0, 5, 0, 0) +
             contactAt(1, 6, 0, 0)},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(eventsOf(c.script), c.expected);
    }
}

// A contact that comes while every slot is taken gets none: no slot that
// another contact holds is handed its id, and its moves and up write nothing.
TEST(TapInjectScripts, AContactBeyondTheSlotTableIsLeftOut)
{
    UinputSimulator sim;
    TouchController* h = createReference(kWidth, kHeight);
    Events expected;
    for (int id = 100; id < 355; ++id) {
        handleDown(h, 0, kHeight, id);
        expected = expected + contactAt(id - 100, id, 0, kAxisMax);
    }
    handleDown(h, kWidth, 0, 1000);
    handleMove(h, kWidth, kHeight, 1000);
    handleUp(h, 0, 0, 354);
    handleDown(h, 0, 0, 2000);
    handleUp(h, 0, 0, 1000);
    expected = expected + releaseOf(254) + contactAt(254, 2000, 0, 0);
    EXPECT_EQ(sim.events(), expected);

    // Once every id is up, the desktop holds nothing.
    for (int id = 100; id < 354; ++id)
        handleUp(h, 0, 0, id);
    handleUp(h, 0, 0, 2000);
    MultitouchReplay replay(256);
    replay.feed(sim.events());
    EXPECT_THAT(replay.faults(), testing::IsEmpty());
    EXPECT_TRUE(replay.current().empty());
    EXPECT_EQ(replay.contactsBegun(), replay.contactsEnded());
    expectWithinDeclaredRanges(sim.device());
    dispose(h);
}

TEST(TapInjectScripts, PositionsScaleOntoTheAxesAndStopAtTheirEdges)
{
    struct PositionCase {
        const char* what;
        double x, y;
        int expectedX, expectedY;
    };
    const PositionCase cases[] = {
        {"centre", 960, 540, 16384, 16384},
        {"origin", 0, 0, 0, 0},
        {"far corner", kWidth, kHeight, kAxisMax, kAxisMax},
        {"a quarter", 480, 270, 8192, 8192},
        {"just inside the far edge", kWidth - 0.01, kHeight - 0.01, kAxisMax, kAxisMax},
        {"left of and below the range", -10, 2000, 0, kAxisMax},
        {"far beyond the range", 1e12, -1e12, kAxisMax, 0},
        {"twice the range", 2 * kWidth, 2 * kHeight, kAxisMax, kAxisMax},
        {"not a number", kNaN, kNaN, 0, 0},
        {"infinite", kInf, -kInf, kAxisMax, 0},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Events events = eventsOf([&](TouchController* h) { handleDown(h, c.x, c.y, 1); });
        EXPECT_EQ(events, contactAt(0, 1, c.expectedX, c.expectedY));
    }
}

TEST(TapInjectScripts, AnInvalidRangeIsIgnored)
{
    struct RangeCase {
        const char* what;
        double createWidth, createHeight;
        double newWidth, newHeight; // given to setResolutionAPI
        double x, y;
        int expectedX, expectedY;
    };
    const RangeCase cases[] = {
        {"a new range applies", kWidth, kHeight, 960, 540, 480, 540, 16384, kAxisMax},
        {"zero width keeps the old range", kWidth, kHeight, 0, 540, 960, 540, 16384, 16384},
        {"negative height keeps the old range", kWidth, kHeight, 960, -540, 960, 540, 16384, 16384},
        {"NaN keeps the old range", kWidth, kHeight, kNaN, 540, 960, 540, 16384, 16384},
        {"infinity keeps the old range", kWidth, kHeight, kInf, kInf, 960, 540, 16384, 16384},
        {"an invalid range at creation gives 1 x 1", 0, -1, kNaN, 0, 0.5, 0.25, 16384, 8192},
        {"a valid range replaces the 1 x 1 of creation", kNaN, kNaN, 100, 200, 50, 200, 16384, kAxisMax},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Events events = eventsOf(
            [&](TouchController* h) {
                setResolutionAPI(h, c.newWidth, c.newHeight);
                handleDown(h, c.x, c.y, 3);
            },
            c.createWidth, c.createHeight);
        EXPECT_EQ(events, contactAt(0, 3, c.expectedX, c.expectedY));
    }
}

namespace {

// A handle over a fresh simulated device, driven call by call beside a model
// of the contacts the host holds down. After every call the desktop's view
// (the device's events replayed as protocol B) must be the model, and no slot
// may have been handed a second tracking id before a release. Positions are
// given as axis values; the host is sent coordinates that scale back onto them.
class HostAndDesktop {
public:
    HostAndDesktop(double width = kWidth, double height = kHeight)
        : width(width), height(height), h(createReference(width, height))
    {
    }
    ~HostAndDesktop() { dispose(h); }
    HostAndDesktop(const HostAndDesktop&) = delete;
    HostAndDesktop& operator=(const HostAndDesktop&) = delete;

    void down(int id, int kx, int ky)
    {
        handleDown(h, hostX(kx), hostY(ky), id);
        meant[id] = {id & 0x7FFF, kx, ky};
        compare("down", id);
    }
    void move(int id, int kx, int ky)
    {
        handleMove(h, hostX(kx), hostY(ky), id);
        const auto contact = meant.find(id);
        if (contact != meant.end())
            contact->second = {id & 0x7FFF, kx, ky};
        compare("move", id);
    }
    void up(int id)
    {
        handleUp(h, 0, 0, id);
        meant.erase(id);
        compare("up", id);
    }
    void resetAll()
    {
        reset(h);
        meant.clear();
        compare("reset", 0);
    }

    // True once the desktop's view differed from the model: the script stops.
    bool failed() const { return differed; }

    // The host's contacts that are down, by id.
    const std::map<int, Contact>& contactsDown() const { return meant; }

    // Once the host has lifted or reset everything: the desktop holds no
    // contact, and every contact that began has ended. (Nothing more to say
    // when the script already stopped on a difference.)
    void expectNothingDown() const
    {
        if (differed)
            return;
        EXPECT_TRUE(meant.empty());
        EXPECT_TRUE(replay.current().empty());
        EXPECT_THAT(replay.faults(), testing::IsEmpty());
        EXPECT_EQ(replay.contactsBegun(), replay.contactsEnded());
        expectWithinDeclaredRanges(sim.device());
    }

private:
    double hostX(int kx) const { return kx * width / kAxisMax; }
    double hostY(int ky) const { return ky * height / kAxisMax; }

    void compare(const char* call, int id)
    {
        if (differed)
            return; // the first difference says it all
        const Events events = sim.events();
        replay.feed(Events(events.begin() + static_cast<long>(seen), events.end()));
        seen = events.size();
        std::multiset<Contact> seenByDesktop, meantByHost;
        for (const auto& [slot, contact] : replay.current())
            seenByDesktop.insert(contact);
        for (const auto& [hostId, contact] : meant)
            meantByHost.insert(contact);
        EXPECT_THAT(replay.faults(), testing::IsEmpty()) << "after " << call << " of " << id;
        EXPECT_EQ(seenByDesktop, meantByHost) << "after " << call << " of " << id;
        differed = differed || !replay.faults().empty() || seenByDesktop != meantByHost;
    }

    UinputSimulator sim; // before the handle: the device opens the simulated node
    double width;
    double height;
    TouchController* h;
    MultitouchReplay replay{256};
    size_t seen = 0;
    std::map<int, Contact> meant;
    bool differed = false;
};

} // namespace

// Scripts within the contract (fewer than 256 contacts down, no second down
// of a contact that is down, reset only with no contact down): after every
// call the desktop sees exactly the host's contacts, every contact that went
// down comes up, and no slot is handed a second tracking id before a release.
TEST(TapInjectScripts, ContractScriptsReachTheDesktopAsTheHostMeantThem)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const int maxDown = seed == 6 ? 254 : 1 + static_cast<int>(random() % 20);
        HostAndDesktop run(100 + random() % 4000, 100 + random() % 4000);
        std::set<int> usedIds;

        auto axisValue = [&] { return static_cast<int>(random() % (kAxisMax + 1)); };
        auto freshId = [&] {
            int id;
            do
                id = static_cast<int>(random());
            while (!usedIds.insert(id).second);
            return id;
        };
        auto anyDownId = [&] {
            auto it = run.contactsDown().begin();
            std::advance(it, random() % run.contactsDown().size());
            return it->first;
        };

        for (int step = 0; step < 600 && !run.failed(); ++step) {
            const unsigned action = random() % 10;
            const int kx = axisValue(), ky = axisValue();
            const int down = static_cast<int>(run.contactsDown().size());
            if (action < 3 && down < maxDown)
                run.down(freshId(), kx, ky);
            else if (action < 6 && down > 0)
                run.move(anyDownId(), kx, ky);
            else if (action < 9 && down > 0)
                run.up(anyDownId());
            else if (down == 0)
                run.resetAll();
            else
                run.up(freshId()); // never went down
        }
        while (!run.contactsDown().empty() && !run.failed())
            run.up(run.contactsDown().begin()->first);
        run.expectNothingDown();
    }
}

// Any script, however it repeats downs, moves or lifts ids that are not down
// and resets with contacts down: once it ends with a reset or with an up for
// every id, the desktop holds no contact, and no slot ever held two ids.
TEST(TapInjectScripts, NoContactOutlivesItsUpOrAReset)
{
    // Few ids, so that they repeat often; their tracking ids stay distinct.
    const int ids[] = {1, 2, 3, 5, 7, -1, 70000, std::numeric_limits<int>::min()};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const size_t idCount = 1 + random() % std::size(ids);
        HostAndDesktop run(100 + random() % 4000, 100 + random() % 4000);
        auto anyId = [&] { return ids[random() % idCount]; };
        auto axisValue = [&] { return static_cast<int>(random() % (kAxisMax + 1)); };

        for (int step = 0; step < 300 && !run.failed(); ++step) {
            const unsigned action = random() % 20;
            const int kx = axisValue(), ky = axisValue();
            if (action < 7)
                run.down(anyId(), kx, ky);
            else if (action < 12)
                run.move(anyId(), kx, ky);
            else if (action < 18)
                run.up(anyId());
            else
                run.resetAll();
        }
        if (seed % 2 == 0) {
            run.resetAll();
        } else {
            for (size_t i = 0; i < idCount && !run.failed(); ++i)
                run.up(ids[i]);
        }
        run.expectNothingDown();
    }
}

TEST(TapInjectScripts, RepeatedDownsAndResetsLeaveNoContactDown)
{
    struct Call {
        enum { down, move, up, reset } kind;
        int id;
    };
    using Calls = std::vector<Call>;
    Calls wholeTableThenReset;
    for (int id = 0; id < 255; ++id)
        wholeTableThenReset.push_back({Call::down, id});
    wholeTableThenReset.push_back({Call::reset, 0});
    wholeTableThenReset.push_back({Call::down, 300});
    wholeTableThenReset.push_back({Call::up, 300});

    struct SequenceCase {
        const char* what;
        Calls calls;
    };
    const SequenceCase cases[] = {
        {"down 5 twice, then up 5", {{Call::down, 5}, {Call::down, 5}, {Call::up, 5}}},
        {"down 5 three times with a move between, then up 5",
         {{Call::down, 5}, {Call::down, 5}, {Call::move, 5}, {Call::down, 5}, {Call::up, 5}}},
        {"a second down beside other contacts, then up of each",
         {{Call::down, 1}, {Call::down, 5}, {Call::down, 2}, {Call::down, 5}, {Call::up, 1}, {Call::down, 3},
          {Call::up, 5}, {Call::up, 2}, {Call::up, 3}}},
        {"reset with two contacts down", {{Call::down, 1}, {Call::down, 2}, {Call::reset, 0}}},
        {"reset with a contact down twice", {{Call::down, 5}, {Call::down, 5}, {Call::reset, 0}}},
        {"a down after a reset, then its up",
         {{Call::down, 1}, {Call::down, 2}, {Call::reset, 0}, {Call::down, 3}, {Call::up, 3}}},
        {"a move and an up of a contact that reset lifted",
         {{Call::down, 1}, {Call::reset, 0}, {Call::move, 1}, {Call::up, 1}}},
        {"the same id down again after a reset, then up",
         {{Call::down, 1}, {Call::reset, 0}, {Call::down, 1}, {Call::down, 2}, {Call::up, 1}, {Call::up, 2}}},
        {"two resets in a row", {{Call::down, -1}, {Call::reset, 0}, {Call::reset, 0}}},
        {"every slot taken, then reset", wholeTableThenReset},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.what);
        HostAndDesktop run;
        int step = 0;
        for (const Call& call : c.calls) {
            ++step;
            const int kx = (step * 997) % (kAxisMax + 1), ky = (step * 331) % (kAxisMax + 1);
            switch (call.kind) {
            case Call::down:
                run.down(call.id, kx, ky);
                break;
            case Call::move:
                run.move(call.id, kx, ky);
                break;
            case Call::up:
                run.up(call.id);
                break;
            case Call::reset:
                run.resetAll();
                break;
            }
            if (run.failed())
                break;
        }
        run.expectNothingDown();
    }
}
