/*
 * Checks the join state machine fsm_connect and the fsm::stack it is built on, through their
 * public commands and signals only. Each TransitionTable case feeds a fresh machine a list of
 * numbered commands and compares three things: which commands it accepted, the signals a Recorder
 * saw in order, and the final state name. Every case also expects the stack to end with exactly
 * one entry. The other tests check that initialize returns to state 0 without raising anything,
 * and which state a slot sees while the success signal fires. They also check that the transition
 * log stays bounded, and the order of push, init, quit and back callbacks on a bare stack.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fsm/fsm_connect.h"

using namespace tyx;

namespace {

// Records the order in which the join machine's signals fire.
class Recorder : public sigslot::has_slots<sigslot::single_threaded> {
public:
    // Connects one slot to each of the five signals. Each slot appends a fixed label, so events
    // holds the signals in the order they fired, duplicates included.
    explicit Recorder(fsm_connect& m) {
        m.sigDataServerHeartbeatPause.connect(this, &Recorder::dataPause);
        m.sigDataServerHeartbeatResume.connect(this, &Recorder::dataResume);
        m.sigMediaServerHeartbeatPause.connect(this, &Recorder::mediaPause);
        m.sigMediaServerHeartbeatResume.connect(this, &Recorder::mediaResume);
        m.sigJoinSucceed.connect(this, &Recorder::joined);
    }
    void dataPause() { events.push_back("data pause"); }
    void dataResume() { events.push_back("data resume"); }
    void mediaPause() { events.push_back("media pause"); }
    void mediaResume() { events.push_back("media resume"); }
    void joined() { events.push_back("joined"); }
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

}  // namespace

TEST(FsmConnect, TransitionTable) {
    // One scenario. commands[i] is fed as fsm::state(commands[i]), and handled[i] is the value
    // command must return for it. events is the exact signal order, and finalState the name of the
    // top state afterwards.
    struct Case {
        const char* what;
        std::vector<int> commands;
        std::vector<bool> handled;
        Events events;
        int finalState;
    };
    const std::vector<Case> cases = {
        {"data, media, roster", {5, 7, 6}, {true, true, true},
         {"data pause", "media pause", "data resume", "joined", "media resume"}, 0},
        {"media, data, roster", {7, 5, 6}, {true, true, true}, {"media pause", "joined", "media resume"}, 0},
        {"roster before anything", {6}, {false}, {}, 0},
        {"roster after data only", {5, 6}, {true, false}, {"data pause"}, 1},
        {"roster after media only", {7, 6}, {true, false}, {"media pause"}, 2},
        {"data twice", {5, 5}, {true, false}, {"data pause"}, 1},
        {"media twice", {7, 7}, {true, false}, {"media pause"}, 2},
        {"late roster after success", {5, 7, 6, 6}, {true, true, true, false},
         {"data pause", "media pause", "data resume", "joined", "media resume"}, 0},
        {"unknown command", {42}, {false}, {}, 0},
    };
    // A fresh machine and recorder per case, so no case can see another case's state or signals.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fsm_connect m;
        Recorder r(m);
        for (size_t i = 0; i < c.commands.size(); ++i) {
            // command returns whether the current state accepted the trigger. A refused command,
            // such as 6 before anything else or the unknown 42, raises nothing and leaves the
            // state as it was.
            EXPECT_EQ(m.command(fsm::state(c.commands[i])), c.handled[i]) << "command #" << i;
        }
        EXPECT_EQ(r.events, c.events);
        // Cases that stop midway stay in the state their last accepted command reached: 1 after 5
        // alone, 2 after 7 alone. The completed sequences come back to 0.
        EXPECT_EQ(m.get().name, c.finalState);
        // Whether the sequence completed, stopped halfway or was refused, the stack always holds
        // one entry at the end.
        EXPECT_EQ(m.size(), 1u);
    }
}

TEST(FsmConnect, InitializeResetsSilently) {
    // prep 0 leaves the start state untouched. 5 and 7 each take one accepted step, and for 5 the
    // extra 7 below moves on to state 3.
    for (int prep : {0, 5, 7}) {
        fsm_connect m;
        Recorder r(m);
        if (prep) m.command(fsm::state(prep));
        if (prep == 5) m.command(fsm::state(7));  // state 3
        // Drops the preparation's signals so that only what initialize itself raises would be left
        // to see.
        r.events.clear();
        // From any of these states, initialize puts the machine back at 0 and raises no pause,
        // resume or join signal.
        m.initialize();
        EXPECT_EQ(m.get().name, 0);
        EXPECT_TRUE(r.events.empty());
    }
}

TEST(FsmConnect, SignalSeenInsideJoinSlotIsJoinedState) {
    fsm_connect m;
    struct Probe : sigslot::has_slots<sigslot::single_threaded> {
        fsm_connect* m = nullptr;
        int seen = -1;
        // Reads the machine's state from inside the slot, while sigJoinSucceed is being raised.
        void on() { seen = m->get().name; }
    } probe;
    probe.m = &m;
    m.sigJoinSucceed.connect(&probe, &Probe::on);
    m.command(fsm::state(7));
    m.command(fsm::state(5));
    m.command(fsm::state(6));
    // Inside the slot the machine is at 4. Once command returns it has gone back to 0, as the next
    // check shows.
    EXPECT_EQ(probe.seen, 4);
    EXPECT_EQ(m.get().name, 0);
}

TEST(FsmStack, TransitionLogIsBounded) {
    fsm_connect m;
    // Forty complete rounds of three accepted commands make far more transitions than kLogLimit,
    // so the log must have been cut to exactly its limit.
    for (int i = 0; i < 40; ++i) {
        m.command(fsm::state(5));
        m.command(fsm::state(7));
        m.command(fsm::state(6));
    }
    EXPECT_EQ(m.log().size(), fsm::stack::kLogLimit);
}

TEST(FsmStack, PushPopAndEmptyStack) {
    std::vector<std::string> seen;
    // The stack starts with state 1 on it. on(name, code, callback) registers a callback for one
    // state name, and the code is either a lifecycle event or a command name such as 9.
    fsm::stack s(fsm::state(1));
    // A state's kPush callback fires when another state is pushed on top of it. Its kBack callback
    // fires when the state above it is popped.
    s.on(1, fsm::kPush, [&](const fsm::args&) { seen.push_back("1 push"); });
    s.on(2, fsm::kInit, [&](const fsm::args& a) { seen.push_back("2 init " + (a.empty() ? "" : a[0])); });
    s.on(2, fsm::kQuit, [&](const fsm::args&) { seen.push_back("2 quit"); });
    s.on(1, fsm::kBack, [&](const fsm::args&) { seen.push_back("1 back"); });
    s.on(1, 9, [&](const fsm::args& a) { seen.push_back("1 handles 9 " + (a.empty() ? "" : a[0])); });
    // Fires 1's push callback and then 2's init. The expected "2 init " shows that init receives
    // no arguments, even though this state carries "x".
    s.push(fsm::state(2, {"x"}));
    s.push(fsm::state(2));  // same name on top: nothing
    EXPECT_EQ(s.size(), 2u);
    // 2 does not handle 9; 1 does, so 2 is quit and removed.
    EXPECT_TRUE(s.command(fsm::state(9, {"y"})));  // the trigger's arguments reach the callback
    // Handling 9 in a lower state removes the states above it, quitting them on the way; here only
    // 2 goes.
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(s.trigger().name, 9);
    s.push(fsm::state(2));
    // The pop quits 2 and then fires 1's back callback, completing the second half of the expected
    // order.
    s.pop();
    EXPECT_EQ(seen, (std::vector<std::string>{"1 push", "2 init ", "1 handles 9 y", "2 quit", "1 push", "2 init ",
                                              "2 quit", "1 back"}));
    s.pop();
    EXPECT_EQ(s.size(), 0u);
    // With nothing on the stack there is no state to handle 9, so command returns false.
    EXPECT_FALSE(s.command(fsm::state(9)));
}

TEST(FsmStack, FourCharacterCodes) {
    // Event codes are four characters packed high byte first into an int, exactly as the
    // expression spells out.
    EXPECT_EQ(fsm::kInit, ('i' << 24) | ('n' << 16) | ('i' << 8) | 't');
    // A default-constructed state has the name kNull.
    EXPECT_EQ(fsm::state().name, fsm::kNull);
}
