/*
 * Keeps the live-broadcast state and the room's layout document for the single MtgLiveMgr. Layout
 * text from the live kit goes through onLiveLayoutInfo, which bounds nesting with nestingWithin,
 * parses with a callback that drops surplus stream entries, and fills the counts, types and both
 * item lists. updateLiveLayout instead rebuilds the live item list from recording tiles and hands
 * layoutInfoJSON's text to sendLayoutInfo. layoutInfoJSON also reads the engine manager's uids and
 * the meeting token's stream ids, so its output depends on that shared state.
 * isLocalSourceInLiveLayout answers from the live item list, and only while _liveStatus is 2.
 */
#include "MtgLiveMgr.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "MtgUIEventNames.h"
#include "QuilloJson.h"

namespace {

using Json = nlohmann::json;  // key order carries no meaning in the document

// Every number of the value is finite (a NaN or an infinity has no JSON form).
bool allFinite(const Json& v) {
    // Only floating values can be non-finite, so integers and non-numbers pass; arrays and objects
    // pass only if every child value does, so an object holding an infinite "x" fails.
    if (v.is_number_float()) return std::isfinite(v.get<double>());
    if (v.is_structured())
        for (const auto& child : v)
            if (!allFinite(child)) return false;
    return true;
}

// Brackets nest at most `limit` deep (outside strings); deeper text is refused unread.
bool nestingWithin(const QByteArray& text, int limit) {
    // Only opening brackets are counted, and it returns false as soon as one pushes the depth past
    // the limit: with limit 2, "[[[1]]]" fails at the third '['. Brackets inside quoted strings
    // are skipped by tracking quotes and backslash escapes.
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Reads doc[key] as a whole number, else fallback: 4 and 4.0 give 4, while 4.5, "4", true, a
// missing key or an unsigned value above the qint64 maximum give fallback. The float range stays
// just inside ±2^63, so the cast cannot overflow.
qint64 intOr(const Json& doc, const char* key, qint64 fallback) {
    const auto it = doc.find(key);
    if (it == doc.end()) return fallback;
    // Whole numbers, also when written as an integral double; booleans are not numbers.
    if (it->is_number_integer()) {
        if (it->is_number_unsigned() && it->get<quint64>() > quint64(std::numeric_limits<qint64>::max())) return fallback;
        return it->get<qint64>();
    }
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18) return qint64(d);
    }
    return fallback;
}

// Appends each object element of owner["layout"]. A non-object owner, a missing or non-array
// "layout", and non-object elements add nothing.
void appendObjects(std::vector<Json>& into, const Json& owner) {
    if (!owner.is_object()) return;
    const auto it = owner.find("layout");
    if (it == owner.end() || !it->is_array()) return;
    for (const auto& e : *it)
        if (e.is_object()) into.push_back(e);
}

}  // namespace

MtgLiveMgr::MtgLiveMgr() {
    // The kit is looked up on each call, so a kit created after this manager is still reached;
    // with no kit the text is dropped.
    sendLayoutInfo = [](const QString& json) {
        if (auto kit = MtgEngineMgr::shared().mtgLiveKit()) kit->setLayoutInfo(json);
    };
}

MtgLiveMgr::~MtgLiveMgr() {
    MtgLogLocal::debug(QStringLiteral("[app],src/MtgLiveMgr,deinit"));
}

std::shared_ptr<MtgLiveMgr> MtgLiveMgr::sharedPtr() {
    // Created on first call. Because the heap holder is never deleted, the instance is not
    // destroyed during static teardown, and references from shared() stay valid until exit.
    static std::shared_ptr<MtgLiveMgr>* instance = new std::shared_ptr<MtgLiveMgr>(new MtgLiveMgr);  // never released
    return *instance;
}

MtgLiveMgr& MtgLiveMgr::shared() {
    return *sharedPtr();
}

void MtgLiveMgr::reset() {
    // Same values as the field initializers in the header.
    _liveStatus = 0;
    _autoBroadcastChannelCount = 6;
    _liveBroadcastSyncLayoutType = 0;
    _liveBroadcastLayoutType = 0;
    _liveBroascastLayoutArr.clear();
    _liveBroascastDirectorLayoutArr.clear();
}

void MtgLiveMgr::onLiveStatusChanged(MtgLiveState state) {
    // Any other state, 0 included, is dropped without touching _liveStatus or posting.
    if (state != 2 && state != 3) return;
    _liveStatus = state;
    MtgUIEvent::postLiveStatus(state);
}

void MtgLiveMgr::onLiveLayoutInfo(const QString& json) {
    if (json.isNull()) return;
    // Both lists are cleared before any check, so empty or unreadable text leaves them empty while
    // the counts and types keep their old values.
    _liveBroascastLayoutArr.clear();
    _liveBroascastDirectorLayoutArr.clear();
    const QByteArray bytes = json.toUtf8();
    if (bytes.isEmpty()) return;
    // Nesting is bounded before the parser (and the dump of the items kept) recurses; the parser refuses
    // text that is not UTF-8. Nothing throws.
    // Stream entries after the first usable one are read past without being kept: only that one counts.
    std::string topKey;
    bool entryFound = false;
    // Tracks the current top-level key at depth 1. Inside "layouts", each entry object at depth 2
    // is checked when it closes. Once one with an array "layout" has been kept, returning false at
    // the next entry's start makes the parser drop that entry unbuilt. Entries before it that lack
    // the array are still kept, and the loop below skips them.
    const Json::parser_callback_t keepFirstEntry = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1) topKey = parsed.is_string() ? parsed.get<std::string>() : "";
        if (depth != 2 || topKey != "layouts") return true;
        if (event == Json::parse_event_t::object_start && entryFound) return false;
        if (event == Json::parse_event_t::object_end && !entryFound) {
            const auto layout = parsed.find("layout");
            entryFound = layout != parsed.end() && layout->is_array();
        }
        return true;
    };
    std::optional<Json> doc;
    // Too-deep text, and text that fails to parse, both leave doc empty and are logged. With
    // allow_exceptions false, failure shows as is_discarded rather than as a throw.
    if (nestingWithin(bytes, quillo::kMaxJsonDepth)) {
        Json parsed = Json::parse(bytes.constBegin(), bytes.constEnd(), keepFirstEntry, /*allow_exceptions=*/false);
        if (!parsed.is_discarded()) doc = std::move(parsed);
    }
    if (!doc) {
        MtgLogLocal::debug(QStringLiteral("[app]live layout,unreadable"));
        return;
    }
    // A valid non-object such as [1] or 5 returns here, without the log line.
    if (!doc->is_object()) return;
    // Each key falls back on its own: {"autoCount":"4","liveType":1} gives count 6, live type 1
    // and sync type 0.
    _autoBroadcastChannelCount = intOr(*doc, "autoCount", 6);
    _liveBroadcastLayoutType = intOr(*doc, "liveType", 0);
    _liveBroadcastSyncLayoutType = intOr(*doc, "syncType", 0);
    // Matches the callback's rule: only the first entry with an array "layout" is used.
    if (const auto it = doc->find("layouts"); it != doc->end() && it->is_array()) {
        for (const auto& entry : *it) {
            if (!entry.is_object()) continue;
            const auto layout = entry.find("layout");
            if (layout == entry.end() || !layout->is_array()) continue;
            appendObjects(_liveBroascastLayoutArr, entry);
            break;
        }
    }
    // "director" must be an object with a "layout" array; "director":[...] adds nothing.
    if (const auto it = doc->find("director"); it != doc->end()) appendObjects(_liveBroascastDirectorLayoutArr, *it);
}

void MtgLiveMgr::updateLiveLayout(const std::vector<SrvRecordItem>& items) {
    // Only the live item list is replaced. The director list, counts and types stay, so the sent
    // document still carries them.
    _liveBroascastLayoutArr.clear();
    for (const SrvRecordItem& i : items) {
        Json o = Json::object();
        o["x"] = i.x;
        o["y"] = i.y;
        o["z"] = i.z;
        o["content"] = i.content;
        o["renderMode"] = i.renderMode;
        o["width"] = i.width;
        o["height"] = i.height;
        o["uid"] = i.uid;
        // nlohmann::json keeps object keys sorted, so the order in which they are set here does
        // not show in the output.
        o["sourceId"] = quillo::toStdString(i.sourceId);
        _liveBroascastLayoutArr.push_back(std::move(o));
    }
    // A non-finite tile coordinate makes layoutInfoJSON return "", and that empty text is what
    // gets sent.
    if (sendLayoutInfo) sendLayoutInfo(layoutInfoJSON());
}

QString MtgLiveMgr::layoutInfoJSON() const {
    const auto& mgr = MtgEngineMgr::shared();
    // Both uids must be nonzero; otherwise two unset uids of 0 would count as the local user
    // sharing.
    const bool selfSharing =
        mgr._screenShareInfo.uid != 0 && mgr._selfUid != 0 && mgr._screenShareInfo.uid == mgr._selfUid;
    // For example, self uid 42 sharing with uid 42 gives 1 whatever the live type; otherwise only
    // live type 1 gives 1.
    const qint64 layoutMode = selfSharing || _liveBroadcastLayoutType == 1 ? 1 : 0;
    // Written as text piece by piece: the item array is the same in every stream entry, so it is written
    // once. A number without a JSON form, or text that is not UTF-8, gives "".
    auto array = [](const std::vector<Json>& list, std::string& out) {
        // Stops at the first item holding a non-finite number and returns false; the partly
        // written `out` is then discarded by the caller.
        out += '[';
        for (size_t i = 0; i < list.size(); ++i) {
            if (!allFinite(list[i])) return false;
            if (i) out += ',';
            out += list[i].dump();
        }
        out += ']';
        return true;
    };
    std::string items, director;
    // dump throws a nlohmann::json exception on a string that is not valid UTF-8; that also
    // becomes the empty result.
    try {
        if (!array(_liveBroascastLayoutArr, items) || !array(_liveBroascastDirectorLayoutArr, director))
            return QStringLiteral("");
    } catch (const nlohmann::json::exception&) {
        return QStringLiteral("");
    }
    // Keys are written in sorted order, the same order nlohmann::json's own dump of an object
    // gives. With count 6, no items, one stream profile 3, mode 0 and both types 0, the text is
    // {"autoCount":6,"director":{"layout":[]},"layouts":[{"layout":[],"layoutMode":0,"profileId":3}],"liveType":0,"syncType":0}.
    std::string doc = "{\"autoCount\":" + std::to_string(_autoBroadcastChannelCount) + ",\"director\":{\"layout\":" +
                      director + "},\"layouts\":[";
    // Without a meeting token, or with no stream ids, "layouts" is an empty array. Otherwise there
    // is one entry per stream id, in order, each with the same items.
    if (mgr._mtgToken) {
        bool first = true;
        for (qint64 profile : mgr._mtgToken->broadcastStreamArr()) {
            if (!first) doc += ',';
            first = false;
            doc += "{\"layout\":" + items + ",\"layoutMode\":" + std::to_string(layoutMode) +
                   ",\"profileId\":" + std::to_string(profile) + '}';
        }
    }
    doc += "],\"liveType\":" + std::to_string(_liveBroadcastLayoutType) +
           ",\"syncType\":" + std::to_string(_liveBroadcastSyncLayoutType) + '}';
    return QString::fromUtf8(doc.data(), qsizetype(doc.size()));
}

bool MtgLiveMgr::isLocalSourceInLiveLayout(const QString& sourceID) const {
    // Any state but 2 answers false, including 3 after a stop and 0 before any report.
    if (_liveStatus != 2) return false;
    const qint64 self = MtgEngineMgr::shared()._selfUid;
    const std::string wanted = quillo::toStdString(sourceID);
    for (const auto& item : _liveBroascastLayoutArr) {
        const auto uid = item.find("uid");
        const auto source = item.find("sourceId");
        // Items read from the room with a missing or mistyped uid or sourceId are skipped, not
        // matched.
        if (uid == item.end() || source == item.end() || !uid->is_number_integer() || !source->is_string()) continue;
        if (uid->get<qint64>() == self && source->get<std::string>() == wanted) return true;
    }
    return false;
}
