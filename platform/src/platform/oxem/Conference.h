// One conference of the library: its session, its copy of the tree, the queue of notifications and the
// prefix registrations. Lives on the library thread.
#pragma once

#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "oxem/OxemTree.h"
#include "oxem/oxem.h"
#include "zolm/ZolmSession.h"

namespace oxem {

class CConference : public IZolmSessionSink {
public:
    enum State { kIdle, kJoining, kJoined, kLeaving, kClosed, kFailed };

    CConference(asio::io_context& io, uint64_t id);
    ~CConference() override;

    uint64_t Id() const { return m_id; }
    State GetState() const { return m_state; }
    bool IsDead() const { return m_dead; }
    void MarkDead();

    void SetCallback(oxem_conf_callback cb, void* user) {
        m_callback = cb;
        m_user = user;
    }
    // Called when a notification starts waiting for the next Heartbeat.
    void SetWakeup(std::function<void()> wake) { m_wake = std::move(wake); }
    int Join(const ZolmJoinParams& params);
    // Type 2 or not joined: true when the conference is to be destroyed now.
    bool Leave(uint8_t type);
    int CheckPath(const std::string& path) const;
    int Modify(const OxemUpdate& update);
    int Register(const std::string& prefix, oxem_conf_callback cb, void* user);
    int SendToPeer(uint64_t uid, std::string payload);
    int SendToOwner(const std::string& path, std::string payload);
    int GetOption(int option, uint32_t* out) const;
    // The role (0-15) the server vouched for participant `uid` in what it relayed of it; 0 when none was seen.
    uint8_t UserRole(uint64_t uid) const;
    int InviteServer(uint8_t type);
    // Delivers queued notifications; true when the conference should be destroyed afterwards.
    void Heartbeat();
    bool Finished() const { return m_finished; }

    // IZolmSessionSink
    void OnSessionReady(uint64_t serverTick, uint64_t serverTime) override;
    void OnSessionFailed(int reason) override;
    void OnSessionFrame(const oxemwire::Message& m) override;
    void OnSessionLost() override;

private:
    struct Note {
        short msg = 0;
        uint64_t p1 = 0, p2 = 0;
        std::optional<OxemUpdate> update;
        std::string payload;
        std::string path;  // routing path (messages 3, 4, 6, 11)
    };
    void _queue(Note n);
    void _wake() {
        if (m_wake) m_wake();
    }
    void _deliver(Note& n);
    void _closed(uint32_t reason);
    void _syncClock(uint64_t tick, uint64_t time);
    static OxemUpdate _toUpdate(const oxemwire::Record& r);
    // Notes the role bits the server stamped on a participant's user id.
    void _learnRole(uint64_t stampedUid);
    void _sendLimiter(uint8_t action, const std::string& path, uint32_t dw, uint32_t dw2);
    void _inviteDone(uint8_t type, uint32_t result);
    std::map<uint8_t, std::unique_ptr<asio::steady_timer>> m_invites;  // running invitations by server type

    asio::io_context& m_io;
    std::function<void()> m_wake;
    uint64_t m_id;
    uint64_t m_uid = 0;
    State m_state = kIdle;
    bool m_dead = false;
    bool m_finished = false;  // message 2 delivered or due: destroy after the heartbeat
    oxem_conf_callback m_callback = nullptr;
    void* m_user = nullptr;
    std::unique_ptr<CZolmSession> m_session;
    oxemwire::Tree m_tree;
    std::optional<int> m_joinResult;
    bool m_joinFailed = false;
    std::vector<Note> m_snapshot;
    std::deque<Note> m_queue;
    struct Registration {
        std::string prefix;
        oxem_conf_callback cb;
        void* user;
    };
    std::vector<Registration> m_registrations;
    asio::steady_timer m_closeTimer;
    uint64_t m_serverTick = 0, m_serverTime = 0;
    std::chrono::steady_clock::time_point m_clockAt;
    uint32_t m_lostRecv = 0, m_lostSend = 0;
    std::map<uint64_t, uint8_t> m_roles;  // user id (low 60 bits) -> role bits the server stamped
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace oxem
