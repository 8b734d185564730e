/*
 * Keeps the meeting's participants in three views over the same records. m_users holds them in
 * join order and owns every heap record; m_self is a member and is never deleted. m_byUid indexes
 * them by uid, and m_assists is the subset whose type is assistant. The smallest assistant uid is
 * tracked only once onMeetingReady has run, and clearData resets everything on leave, close or
 * disconnect.
 */
#include "user/MtgUserManagerImpl.h"

#include <algorithm>
#include <iterator>

#include "util/MtgLog.h"

namespace mtg {

MtgUserManagerImpl::MtgUserManagerImpl() = default;

MtgUserManagerImpl::~MtgUserManagerImpl() {
    clearData(true);
}

MtgUser* MtgUserManagerImpl::getUserInfo(uint32_t uid) {
    auto it = m_byUid.find(uid);
    // The record's own uid is checked as well, because it can differ from the key it was filed
    // under.
    if (it != m_byUid.end() && it->second->uid == uid) return it->second;
    // The own record's uid may be set after it was listed: fall back to the list.
    for (auto* u : m_users)
        if (u->uid == uid) return u;
    return nullptr;
}

MtgUser* MtgUserManagerImpl::getAssistInfo(uint32_t uid) {
    for (auto* u : m_assists)
        if (u->uid == uid) return u;
    return nullptr;
}

MtgUser* MtgUserManagerImpl::getAssistInfoByIndex(uint32_t index) {
    // Indexes follow the order in which assistants were added to m_assists.
    return index < m_assists.size() ? m_assists[index] : nullptr;
}

bool MtgUserManagerImpl::_isAssistListed(const MtgUser* user) const {
    return std::find(m_assists.begin(), m_assists.end(), user) != m_assists.end();
}

void MtgUserManagerImpl::_removeAssist(const MtgUser* user) {
    auto it = std::find(m_assists.begin(), m_assists.end(), user);
    if (it != m_assists.end()) m_assists.erase(it);
}

void MtgUserManagerImpl::_recomputeAssistMinimum() {
    // Takes the smallest non-zero uid: assistants with uids 0, 9 and 5 give 5, and none gives 0.
    m_uidAssistMinimum = 0;
    for (auto* a : m_assists)
        if (a->uid != 0 && (m_uidAssistMinimum == 0 || a->uid < m_uidAssistMinimum))
            m_uidAssistMinimum = a->uid;
}

void MtgUserManagerImpl::onJoinRoom(uint32_t uid) {
    // Uid 0 is ignored, so m_self keeps whatever uid and index entry it had.
    if (uid == 0) return;
    m_self.uid = uid;
    if (std::find(m_users.begin(), m_users.end(), &m_self) == m_users.end()) m_users.push_back(&m_self);
    // Drops any key still pointing at m_self, so a changed own uid leaves no stale entry in the
    // index.
    for (auto it = m_byUid.begin(); it != m_byUid.end();) it = it->second == &m_self ? m_byUid.erase(it) : std::next(it);
    m_byUid[uid] = &m_self;
    if (m_self.isAssistant() && !_isAssistListed(&m_self)) m_assists.push_back(&m_self);
}

void MtgUserManagerImpl::onMeetingReady() {
    m_meetingReady = true;
    // The minimum was not kept up to date before this point, so it is rebuilt from the whole
    // assistant list.
    _recomputeAssistMinimum();
}

MtgUser* MtgUserManagerImpl::onUserJoin(uint32_t uid, const char* displayName) {
    if (uid == 0) return nullptr;
    if (MtgUser* known = getUserInfo(uid)) {
        // A repeated join of a participant we already list (a reconnect whose leave we never saw) updates
        // its record; a second record would leave a ghost behind when it leaves.
        MTG_WARN("user already known, uid = " << uid << ", record updated");
        if (displayName) known->displayName = displayName;
        return known;
    }
    // Owned by m_users from here on, and deleted by onUserLeave or clearData.
    auto* user = new MtgUser();
    user->uid = uid;
    if (displayName) user->displayName = displayName;
    m_users.push_back(user);
    m_byUid[uid] = user;
    return user;
}

void MtgUserManagerImpl::onAfterUserJoin(MtgUser* user) {
    if (!user) return;
    const bool listed = _isAssistListed(user);
    // Before the meeting is ready, only the list changes; onMeetingReady computes the minimum
    // later from the full list.
    if (user->isAssistant() && !listed) {
        m_assists.push_back(user);
        if (m_meetingReady && user->uid != 0 && (m_uidAssistMinimum == 0 || user->uid < m_uidAssistMinimum))
            m_uidAssistMinimum = user->uid;
    } else if (!user->isAssistant() && listed) {
        _removeAssist(user);
        // The minimum is recomputed only when the assistant that held it has left the list.
        if (m_meetingReady && user->uid == m_uidAssistMinimum) _recomputeAssistMinimum();
    }
}

void MtgUserManagerImpl::onUserLeave(uint32_t uid, MtgUserLeaveCause /*cause*/) {
    if (uid == 0) return;
    // Searches the join list rather than the index, so a record whose index key differs from its
    // uid is still found.
    auto it = std::find_if(m_users.begin(), m_users.end(), [uid](MtgUser* u) { return u->uid == uid; });
    if (it == m_users.end()) return;
    MtgUser* user = *it;
    _removeAssist(user);
    m_users.erase(it);
    auto indexed = m_byUid.find(uid);
    // The index entry is erased only if it points at this record, so another record filed under
    // the same uid stays.
    if (indexed != m_byUid.end() && indexed->second == user) m_byUid.erase(indexed);
    // m_self leaves the lists but is never deleted.
    if (user != &m_self) delete user;
    // The uid value is compared after the delete, so the freed record itself is not touched.
    if (m_meetingReady && uid == m_uidAssistMinimum) _recomputeAssistMinimum();
}

void MtgUserManagerImpl::onLeaveRoom(int /*reason*/) {
    clearData(true);
}

void MtgUserManagerImpl::onCloseMeeting(int /*reason*/) {
    clearData(true);
}

void MtgUserManagerImpl::onDisconnect(int /*reason*/) {
    // False keeps m_self's content for the rejoin.
    clearData(false);
}

void MtgUserManagerImpl::clearData(bool clearSelf) {
    for (auto* u : m_users)
        if (u != &m_self) delete u;
    m_users.clear();
    m_byUid.clear();
    m_assists.clear();
    // Cleared, so getUidAssistMinimum reads 0 until the next onMeetingReady.
    m_meetingReady = false;
    m_uidAssistMinimum = 0;
    if (clearSelf) m_self.clear();
}

}  // namespace mtg
