// The participants of the current meeting: the own record, the others in join order, and the assistants.
// Engine thread only; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "mtg/MtgTypes.h"
#include "user/MtgUser.h"

namespace mtg {

class IMtgUserManager {
public:
    virtual MtgUser* getSelfUserInfo() = 0;
    // The record with that uid, or null.
    virtual MtgUser* getUserInfo(uint32_t uid) = 0;
    // The smallest assistant uid; 0 when there is none and always 0 before the meeting is ready.
    virtual uint32_t getUidAssistMinimum() = 0;
    virtual MtgUser* getAssistInfo(uint32_t uid) = 0;
    virtual MtgUser* getAssistInfoByIndex(uint32_t index) = 0;
    virtual uint32_t getAssistCount() = 0;
    virtual ~IMtgUserManager() = default;
};

class MtgUserManagerImpl : public IMtgUserManager {
public:
    MtgUserManagerImpl();
    ~MtgUserManagerImpl() override;
    MtgUserManagerImpl(const MtgUserManagerImpl&) = delete;
    MtgUserManagerImpl& operator=(const MtgUserManagerImpl&) = delete;

    MtgUser* getSelfUserInfo() override { return &m_self; }
    MtgUser* getUserInfo(uint32_t uid) override;
    uint32_t getUidAssistMinimum() override { return m_meetingReady ? m_uidAssistMinimum : 0; }
    MtgUser* getAssistInfo(uint32_t uid) override;
    MtgUser* getAssistInfoByIndex(uint32_t index) override;
    uint32_t getAssistCount() override { return static_cast<uint32_t>(m_assists.size()); }

    // Room events, in the order they arrive.
    void onJoinRoom(uint32_t uid);
    void onMeetingReady();
    // The record of a joining participant, or null for uid 0. A uid already present keeps its one record
    // (its display name is updated) rather than getting a second.
    MtgUser* onUserJoin(uint32_t uid, const char* displayName);
    // After the participant's roster data was applied: keeps the assistant list in step with its type.
    void onAfterUserJoin(MtgUser* user);
    void onUserLeave(uint32_t uid, MtgUserLeaveCause cause);
    // The meeting is over (left or closed): both lists emptied, the own record cleared.
    void onLeaveRoom(int reason);
    void onCloseMeeting(int reason);
    // The connection is lost: both lists emptied (the rejoin announces everyone present afresh); the own
    // record keeps its content for the rejoin.
    void onDisconnect(int reason);
    // Empties both lists; with `clearSelf` the own record is cleared too.
    void clearData(bool clearSelf);

    const std::vector<MtgUser*>& users() const { return m_users; }
    bool meetingReady() const { return m_meetingReady; }

private:
    void _recomputeAssistMinimum();
    bool _isAssistListed(const MtgUser* user) const;
    void _removeAssist(const MtgUser* user);

    MtgUser m_self;
    std::vector<MtgUser*> m_users;  // join order; every record but m_self is owned here
    std::unordered_map<uint32_t, MtgUser*> m_byUid;  // the same records by uid: lookups stay constant in big meetings
    std::vector<MtgUser*> m_assists;
    bool m_meetingReady = false;
    uint32_t m_uidAssistMinimum = 0;
};

}  // namespace mtg
