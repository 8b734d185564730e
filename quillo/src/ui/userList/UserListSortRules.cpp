/*
 * Keeps the sort window's lists: m_pool (meeting participants not placed), m_view (the pool
 * filtered by m_search and sorted by key), m_sort (the working order) and m_sorted (the last
 * loaded or published order), plus m_online, the uids in the meeting. load rebuilds all of them.
 * Pool drops, removals and clear move entries between m_sort and m_pool and refresh m_view through
 * search. apply writes m_sort as a document and only on success copies it into m_sorted, which is
 * what isSortChanged compares against.
 */
#include "ui/userList/UserListSortRules.h"

#include <QStringEncoder>
#include <QUrl>
#include <algorithm>
#include <exception>

#include "MtgLogClasses.h"

namespace usersort {

QString rowName(const QString& displayName, const QString& userName) {
    return userName.isEmpty() ? displayName : displayName + QLatin1Char('(') + userName + QLatin1Char(')');
}

QString sortKey(const QString& text) {
    if (text.isEmpty()) return QString();
    // Falls back to UTF-8 bytes when no GB18030 codec is available, so keys then follow UTF-8
    // bytes.
    QStringEncoder encoder("GB18030");
    const QByteArray bytes = encoder.isValid() ? QByteArray(encoder.encode(text)) : text.toUtf8();
    QString key;
    // At most three characters per byte ("%" and two hex digits).
    key.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        key += QLatin1Char('%');
        key += QString::number(quint8(c), 16).toUpper();
    }
    return key;
}

// Entry for a participant in the meeting: both names combined into the row name, the display name
// kept as bareName, and the key made from the row name.
Entry SortLists::p_entry(qint64 uid, const QString& displayName, const QString& userName) {
    Entry e;
    e.uid = uid;
    e.bareName = displayName;
    e.userName = userName;
    e.displayName = rowName(displayName, userName);
    e.sortKey = sortKey(e.displayName);
    return e;
}

bool SortLists::isOnline(qint64 uid) const {
    return std::find(m_online.begin(), m_online.end(), uid) != m_online.end();
}

void SortLists::load(const std::vector<MtgUIUserPtr>& onlineUsers, const std::vector<SortedUserListEntry>& sortedList) {
    m_online.clear();
    m_pool.clear();
    m_sort.clear();
    m_search.clear();
    // Participant-bar and assist-bar marker rows never count as online.
    for (const auto& u : onlineUsers) {
        if (u && !u->isParticipantBar && !u->isAssistBar) m_online.push_back(u->uid);
    }
    auto findOnline = [&onlineUsers](qint64 uid) -> MtgUIUserPtr {
        for (const auto& u : onlineUsers) {
            if (u && !u->isParticipantBar && !u->isAssistBar && u->uid == uid) return u;
        }
        return nullptr;
    };
    for (const auto& s : sortedList) {
        if (!s.uid) continue;  // no integer uid: nothing to place
        Entry e;
        // A listed participant in the meeting takes the live names. Otherwise the loaded text is
        // kept as a stored row name and bareName stays empty.
        if (auto u = findOnline(*s.uid)) {
            e = p_entry(u->uid, u->displayName, u->userName);
        } else {
            e.uid = *s.uid;
            e.displayName = s.displayName;
            e.userName = s.userName;
            e.storedRowName = true;
            e.sortKey = sortKey(e.displayName);
        }
        // An entry without a weight gets 0.
        e.weight = s.weight.value_or(0);
        m_sort.push_back(std::move(e));
    }
    // Participants in the meeting who are neither listed nor already pooled go to the pool; a uid
    // repeated in onlineUsers is pooled once. A uid repeated in sortedList stays twice in m_sort.
    for (const auto& u : onlineUsers) {
        if (!u || u->isParticipantBar || u->isAssistBar) continue;
        const bool placed = std::any_of(m_sort.begin(), m_sort.end(), [&u](const Entry& e) { return e.uid == u->uid; });
        const bool pooled = std::any_of(m_pool.begin(), m_pool.end(), [&u](const Entry& e) { return e.uid == u->uid; });
        if (!placed && !pooled) m_pool.push_back(p_entry(u->uid, u->displayName, u->userName));
    }
    // m_sorted starts equal to the loaded order, so isSortChanged is false right after load; the
    // empty search rebuilds the full view.
    m_sorted = m_sort;
    search(QString());
}

void SortLists::search(const QString& text) {
    m_search = text;
    m_view.clear();
    for (const auto& e : m_pool) {
        // An empty text matches every pool entry.
        if (text.isEmpty() || e.displayName.contains(text, Qt::CaseSensitive)) m_view.push_back(e);
    }
    // Stable, so pool entries with equal keys (the same row name) keep their pool order.
    std::stable_sort(m_view.begin(), m_view.end(), [](const Entry& a, const Entry& b) { return a.sortKey < b.sortKey; });
}

bool SortLists::dropFromPool(qint64 uid, int row) {
    // The limit is checked first, so a drop is refused at 36 placed even for an unknown uid.
    if (int(m_sort.size()) >= kMaxSorted) return false;
    auto it = std::find_if(m_view.begin(), m_view.end(), [uid](const Entry& e) { return e.uid == uid; });
    // The uid must be in the current view, so an entry hidden by the search cannot be dropped. The
    // row may equal m_sort.size(), which appends.
    if (it == m_view.end() || row < 0 || row > int(m_sort.size())) return true;
    // Only a participant still in the pool is placed (a leave may have taken him out meanwhile).
    auto pooled = std::find_if(m_pool.begin(), m_pool.end(), [uid](const Entry& e) { return e.uid == uid; });
    if (pooled == m_pool.end()) return true;
    m_sort.insert(m_sort.begin() + row, *pooled);
    m_pool.erase(pooled);
    search(m_search);
    return true;
}

// No pool or view change, so no search refresh is needed.
void SortLists::dropWithinSorted(qint64 uid, int row) {
    auto it = std::find_if(m_sort.begin(), m_sort.end(), [uid](const Entry& e) { return e.uid == uid; });
    if (it == m_sort.end() || row < 0 || row > int(m_sort.size())) return;
    const int from = int(it - m_sort.begin());
    Entry e = std::move(*it);
    m_sort.erase(it);
    // Gap `row` counts the entry itself when it lies above: one less once it is taken out.
    int to = row > from ? row - 1 : row;
    // With 4 entries, moving the one at 1 to gap 4 gives to = 3, which after the erase is the end
    // of 3 entries, so it is appended.
    to = std::clamp(to, 0, int(m_sort.size()));
    m_sort.insert(m_sort.begin() + to, std::move(e));
}

void SortLists::removeSorted(int row) {
    if (row < 0 || row >= int(m_sort.size())) return;
    Entry e = std::move(m_sort[size_t(row)]);
    m_sort.erase(m_sort.begin() + row);
    // An entry whose participant is not in the meeting is dropped entirely, and the view refreshes
    // only when the pool grew.
    if (isOnline(e.uid)) {
        m_pool.push_back(std::move(e));
        search(m_search);
    }
}

void SortLists::clear() {
    // Unlike removeSorted, this also puts entries of participants not in the meeting into the
    // pool.
    for (auto& e : m_sort) m_pool.push_back(std::move(e));
    m_sort.clear();
    search(m_search);
}

bool SortLists::isSortChanged() const {
    // Only uids in order count, so a rename alone is no change.
    if (m_sort.size() != m_sorted.size()) return true;
    for (size_t i = 0; i < m_sort.size(); ++i) {
        if (m_sort[i].uid != m_sorted[i].uid) return true;
    }
    return false;
}

std::optional<QString> SortLists::apply(QString* why) {
    std::vector<SortedUserListItem> items;
    for (const auto& e : m_sort) {
        // A stored row name is written back as the loaded text; otherwise the bare display name
        // goes with the user name, and the flag travels with the item.
        items.push_back({e.uid, e.storedRowName ? e.displayName : e.bareName, e.userName, e.storedRowName});
    }
    QString doc;
    try {
        // A thrown exception and an empty document both end in nullopt and leave m_sorted
        // untouched.
        doc = SortedUserList::write(items);
    } catch (const std::exception& ex) {
        if (why) *why = QStringLiteral("cannot write the sorted list: %1").arg(QString::fromUtf8(ex.what()));
        return std::nullopt;
    }
    if (doc.isEmpty()) {
        if (why) *why = QStringLiteral("cannot write the sorted list");
        return std::nullopt;
    }
    // Measured after percent-encoding, where each byte outside the unreserved set takes three;
    // 102399 encoded bytes pass and 102400 are refused.
    const qsizetype encoded = QUrl::toPercentEncoding(doc).size();
    if (encoded >= kMaxEncodedBytes) {
        if (why) *why = QStringLiteral("sorted list too long (%1 bytes encoded)").arg(encoded);
        return std::nullopt;
    }
    m_sorted = m_sort;
    return doc;
}

bool SortLists::userJoin(const MtgUIUser& user) {
    // m_online gets the uid once however often the participant joins.
    if (!isOnline(user.uid)) m_online.push_back(user.uid);
    for (auto& e : m_sort) {
        // A placed participant's entry takes the live display name but keeps its userName, and
        // stops being a stored row name; the pool is unchanged, hence false.
        if (e.uid == user.uid) {
            e.bareName = user.displayName;
            e.displayName = rowName(user.displayName, e.userName);
            e.storedRowName = false;
            e.sortKey = sortKey(e.displayName);
            return false;
        }
    }
    // Already pooled: nothing changes.
    if (std::any_of(m_pool.begin(), m_pool.end(), [&user](const Entry& e) { return e.uid == user.uid; })) return false;
    m_pool.push_back(p_entry(user.uid, user.displayName, user.userName));
    return true;
}

bool SortLists::userLeave(qint64 uid) {
    // Every occurrence leaves m_online. A placed entry stays in m_sort; only a pool entry is
    // removed.
    std::erase(m_online, uid);
    auto it = std::find_if(m_pool.begin(), m_pool.end(), [uid](const Entry& e) { return e.uid == uid; });
    if (it == m_pool.end()) return false;
    m_pool.erase(it);
    return true;
}

bool SortLists::renameUser(qint64 uid, const QString& displayName) {
    bool pool = false;
    // Both lists are renamed, but only a pool match makes the result true.
    for (auto& list : {&m_pool, &m_sort}) {
        for (auto& e : *list) {
            if (e.uid != uid) continue;
            e.bareName = displayName;
            e.displayName = rowName(displayName, e.userName);
            e.storedRowName = false;
            e.sortKey = sortKey(e.displayName);
            if (list == &m_pool) pool = true;
        }
    }
    return pool;
}

}  // namespace usersort
