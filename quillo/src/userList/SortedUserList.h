// The host's published order of the participant list: a JSON array of {"uid", "displayName", "userName",
// "weight"} objects, first element shown first. Written by the sort window when the host applies an order,
// read by the participant list kit (and the sort window) whenever a list is published.
#pragma once

#include <QString>
#include <optional>
#include <vector>

// One entry of a sorted list as read. An element that is not an object, or whose "uid" is not a whole
// number, still takes its place in the list (it counts for the positions) but matches no participant.
struct SortedUserListEntry {
    std::optional<qint64> uid;
    QString displayName;
    QString userName;
    std::optional<qint64> weight;  // as written; readers derive their own weight from the position
};

// One participant to write.
struct SortedUserListItem {
    qint64 uid = 0;
    QString displayName;  // the participant's display name, or an entry's stored row name
    QString userName;
    // True when `displayName` is an entry's stored row name (a participant who is not in the meeting):
    // written as it is, without the user name appended.
    bool storedRowName = false;
};

namespace SortedUserList {

// The document for `items` in this order: pretty-printed, "weight" 1 for the first element and up,
// "displayName" the display name followed by "(userName)" when the user name is not empty.
QString write(const std::vector<SortedUserListItem>& items);

// The entries of a published document, in order. Text that is not valid JSON (or not UTF-8, or absurdly
// nested), or JSON that is not an array, gives no entries; `error` (when given) then says why.
std::vector<SortedUserListEntry> read(const QString& text, QString* error = nullptr);

// The weight of `uid` in `entries`: N - i for the first entry i whose uid equals it (N the number of
// entries), 0 when none does.
qint64 weightOf(const std::vector<SortedUserListEntry>& entries, qint64 uid);

}  // namespace SortedUserList
