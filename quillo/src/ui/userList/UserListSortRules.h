// The participant sort window's lists without widgets: the pool (participants in the meeting not placed
// yet), its filtered and sorted view, and the working sorted list; loading, searching, drops, removing,
// clearing, change detection and the published document. Entries are the window's own copies; the list
// module's participants are never changed. Main thread only.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "MtgUIUser.h"
#include "userList/SortedUserList.h"

namespace usersort {

// At most this many entries are placed by drags from the pool (a loaded list may be longer).
constexpr int kMaxSorted = 36;
// The engine takes the published document URL-encoded in a buffer of this size.
constexpr int kMaxEncodedBytes = 102400;

struct Entry {
    qint64 uid = 0;
    QString displayName;  // the row name: "Name" or "Name(userName)"
    QString userName;
    QString bareName;     // the participant's display name; empty for a loaded entry not in the meeting
    bool storedRowName = false;  // displayName is a loaded document's text, written back as it is
    qint64 weight = 0;
    QString sortKey;      // made once, from displayName
};

// "Ann" + "ann01" -> "Ann(ann01)"; an empty user name leaves the display name alone.
QString rowName(const QString& displayName, const QString& userName);
// Each GB 18030 byte of `text` as "%" and upper-case hex without leading zeros ("abc" -> "%61%62%63").
QString sortKey(const QString& text);

class SortLists {
public:
    // Rebuilds every list from the participant list's rows (marker rows skipped) and the sorted list.
    // Entries without an integer uid are skipped; missing texts are empty.
    void load(const std::vector<MtgUIUserPtr>& onlineUsers, const std::vector<SortedUserListEntry>& sortedList);

    // The pool view for `search` (case-sensitive substring of the row name), stable-sorted by sort key.
    void search(const QString& text);
    const QString& searchText() const { return m_search; }

    // A drop of the entry with `uid` at gap `row` of the sorted list. From the pool: refused (false) when
    // 36 or more are placed; an unknown uid or a row out of range moves nothing (true). Within the sorted
    // list the entry lands at the gap the user chose.
    bool dropFromPool(qint64 uid, int row);
    void dropWithinSorted(qint64 uid, int row);
    // Takes the sorted entry at `row` out; back to the pool when its participant is in the meeting.
    void removeSorted(int row);
    // Every sorted entry back to the pool.
    void clear();

    bool isSortChanged() const;
    // The document of the working list. Marks it published only when it can be sent: written, and
    // URL-encoded under the engine's buffer. nullopt with `why` otherwise (nothing marked).
    std::optional<QString> apply(QString* why = nullptr);

    // Joins, leaves and renames; true when the pool changed (its view then needs a refresh).
    bool userJoin(const MtgUIUser& user);
    bool userLeave(qint64 uid);
    bool renameUser(qint64 uid, const QString& displayName);

    const std::vector<Entry>& sortArr() const { return m_sort; }
    const std::vector<Entry>& sortedArr() const { return m_sorted; }
    const std::vector<Entry>& userListArr() const { return m_pool; }
    const std::vector<Entry>& searchUserArr() const { return m_view; }
    bool isOnline(qint64 uid) const;

private:
    static Entry p_entry(qint64 uid, const QString& displayName, const QString& userName);
    std::vector<qint64> m_online;
    std::vector<Entry> m_sort, m_sorted, m_pool, m_view;
    QString m_search;
};

}  // namespace usersort
