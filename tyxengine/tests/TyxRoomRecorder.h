// An engine event handler that records the room events tests wait for, in arrival order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "TyxTestHandlers.h"

namespace tyxtest {

struct RoomEvent {
    std::string name;
    uint64_t a = 0;  // room id, or the user id of a user event
    int64_t b = 0;   // result, reason, failover state or level
    unsigned uid = 0;
    size_t seq = 0;  // arrival order, from 1
};

class RoomRecorder : public NullEngineHandler {
public:
    void onJoinRoom(unsigned long long roomId, unsigned uid, int result) override {
        add({"join", roomId, result, uid});
    }
    void onRoomReady() override { add({"ready"}); }
    void onLeaveRoom(int reason) override { add({"leave", 0, reason}); }
    void onUserJoin(unsigned uid, const char*, const char*) override { add({"userJoin", uid}); }
    void onUserLeave(unsigned uid, tyx::TyxUserLeaveCause) override { add({"userLeave", uid}); }
    void onUserAudioStart(unsigned uid) override { add({"userAudioStart", uid}); }
    void onUserVideoStart(unsigned uid, const char*) override { add({"userVideoStart", uid}); }
    void onUserAudioVolumeIndication(unsigned uid, unsigned volume) override { add({"audioLevel", uid, volume}); }
    void onMessage(unsigned sender, const unsigned char*, unsigned length) override { add({"message", sender, length}); }
    void onDisconnect(int reason) override { add({"disconnect", 0, reason}); }
    void onRoomFailover(tyx::TyxFailoverState state) override { add({"failover", 0, state}); }

    // The next event of that name after the ones already taken; empty name on timeout.
    RoomEvent Wait(const std::string& name, int ms = 10000) {
        return WaitFor([&](const RoomEvent& e) { return e.name == name; }, ms);
    }
    // The next event that matches, after the ones already taken; empty name on timeout.
    RoomEvent WaitFor(const std::function<bool(const RoomEvent&)>& match, int ms = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        RoomEvent found;
        m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (size_t i = 0; i < m_events.size(); ++i) {
                if (!m_taken[i] && match(m_events[i])) {
                    m_taken[i] = true;
                    found = m_events[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // How many events of that name arrived so far, taken or not.
    size_t Count(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (auto& e : m_events) n += e.name == name;
        return n;
    }
    // Every event so far, taken or not.
    std::vector<RoomEvent> All() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    void add(RoomEvent e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        e.seq = m_events.size() + 1;
        m_events.push_back(std::move(e));
        m_taken.push_back(false);
        m_cv.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<RoomEvent> m_events;
    std::vector<bool> m_taken;
};

}  // namespace tyxtest
