/*
 * Turns the host's ordered participants into the published JSON document and back, and ranks a uid
 * by its place in a read document. write numbers the elements 1, 2, 3 and so on in the given
 * order. read keeps one entry per array element whatever its shape, and weightOf derives a rank
 * from that position, so the weights stored in the document play no part in the rank.
 */
#include "SortedUserList.h"

#include "QuilloJson.h"

namespace SortedUserList {

using json = nlohmann::ordered_json;

QString write(const std::vector<SortedUserListItem>& items) {
    json arr = json::array();
    qint64 weight = 1;
    for (const auto& item : items) {
        QString rowName = item.displayName;
        // A stored row name is written untouched; otherwise display "Ann" with user "ann01"
        // becomes "Ann(ann01)", with no space.
        if (!item.storedRowName && !item.userName.isEmpty()) {
            rowName += QLatin1Char('(') + item.userName + QLatin1Char(')');
        }
        json entry = json::object();
        entry["uid"] = item.uid;
        entry["displayName"] = quillo::toStdString(rowName);
        entry["userName"] = quillo::toStdString(item.userName);
        entry["weight"] = weight++;
        arr.push_back(std::move(entry));
    }
    return quillo::toQString(arr.dump(2));
}

std::vector<SortedUserListEntry> read(const QString& text, QString* error) {
    std::vector<SortedUserListEntry> out;
    QString why;
    auto value = quillo::parseJsonLimited(text.toUtf8(), &why);
    if (!value) {
        if (error) *error = why;
        return out;
    }
    if (!value->is_array()) {
        if (error) *error = QStringLiteral("not a JSON array");
        return out;
    }
    out.reserve(value->size());
    // Non-object elements are still pushed, as empty entries, so entry i is always element i and
    // weightOf's positions match the document.
    for (const auto& element : *value) {
        SortedUserListEntry entry;
        if (element.is_object()) {
            if (auto it = element.find("uid"); it != element.end()) entry.uid = quillo::jsonExactInt64(*it);
            if (auto it = element.find("displayName"); it != element.end() && it->is_string()) {
                entry.displayName = quillo::toQString(it->get<std::string>());
            }
            if (auto it = element.find("userName"); it != element.end() && it->is_string()) {
                entry.userName = quillo::toQString(it->get<std::string>());
            }
            if (auto it = element.find("weight"); it != element.end()) entry.weight = quillo::jsonExactInt64(*it);
        }
        out.push_back(std::move(entry));
    }
    return out;
}

qint64 weightOf(const std::vector<SortedUserListEntry>& entries, qint64 uid) {
    const qint64 n = qint64(entries.size());
    for (qint64 i = 0; i < n; ++i) {
        // The first match wins and an entry without a uid never matches: for uids 7, 9, 7 (N = 3),
        // uid 7 weighs 3, uid 9 weighs 2 and uid 5 weighs 0.
        if (entries[size_t(i)].uid && *entries[size_t(i)].uid == uid) return n - i;
    }
    return 0;
}

}  // namespace SortedUserList
