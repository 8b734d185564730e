// The participant order: the name key, the comparison, the sort and the join and leave debounces.
#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <iconv.h>

#include "MtgUIUserListKitImpl.h"

namespace {

// One UTF-8 -> GB 18030 converter for the process, made on first use (main thread only).
class Gb18030Converter {
public:
    Gb18030Converter() : cd_(iconv_open("GB18030", "UTF-8")) {}
    ~Gb18030Converter() {
        if (cd_ != iconv_t(-1)) iconv_close(cd_);
    }
    Gb18030Converter(const Gb18030Converter&) = delete;
    Gb18030Converter& operator=(const Gb18030Converter&) = delete;

    // The GB 18030 bytes of `utf8`; a byte sequence the converter refuses is skipped.
    QByteArray convert(const QByteArray& utf8) {
        if (cd_ == iconv_t(-1) || utf8.isEmpty()) return {};
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        QByteArray out;
        out.resize(utf8.size() * 4 + 16);
        char* in = const_cast<char*>(utf8.constData());
        size_t inLeft = size_t(utf8.size());
        char* dst = out.data();
        size_t outLeft = size_t(out.size());
        while (inLeft > 0) {
            if (iconv(cd_, &in, &inLeft, &dst, &outLeft) != size_t(-1)) break;
            if (errno == E2BIG) break;  // cannot happen: 4 output bytes per input byte suffice
            // EILSEQ or EINVAL: skip one input byte and go on.
            ++in;
            --inLeft;
        }
        iconv(cd_, nullptr, nullptr, &dst, &outLeft);
        out.resize(out.size() - qsizetype(outLeft));
        return out;
    }

private:
    iconv_t cd_;
};

inline bool hasRequest(const MtgUIUser& u) {
    if (u.reqPermission & kMtgUIPermissionAudio) return true;
    if (u.reqPermission & kMtgUIPermissionReq4) return true;
    for (const auto& v : u.vctVideoInfo) {
        if (v && (v->reqPermission & kMtgUIPermissionVideo)) return true;
    }
    return false;
}

inline bool hasAudio(const MtgUIUser& u) { return u.permission & kMtgUIPermissionAudio; }

inline bool hasVideo(const MtgUIUser& u) {
    for (const auto& v : u.vctVideoInfo) {
        if (v && (v->permission & kMtgUIPermissionVideo)) return true;
    }
    return false;
}

// Names, then uids: the last tie-breaker, so two different rows never compare as the same.
inline int compareNames(const MtgUIUser& a, const MtgUIUser& b) {
    const int c = QString::compare(a.GBKName, b.GBKName, Qt::CaseSensitive);
    if (c != 0) return c < 0 ? -1 : 1;
    if (a.uid != b.uid) return a.uid < b.uid ? -1 : 1;
    return 0;
}

// -1 when only `a` holds, +1 when only `b` does, 0 when both or neither.
inline int firstOf(bool a, bool b) {
    if (a == b) return 0;
    return a ? -1 : 1;
}

}  // namespace

QString gbkName(const QString& name) {
    static Gb18030Converter converter;
    if (name.isEmpty()) return QString();
    const QByteArray bytes = converter.convert(name.toUtf8());
    QString out;
    out.reserve(bytes.size() * 3);
    static const char digits[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += QLatin1Char('%');
        if (b >= 0x10) out += QLatin1Char(digits[b >> 4]);
        out += QLatin1Char(digits[b & 0xF]);
    }
    return out;
}

int MtgUIUserListKitImpl::compareUsers(const MtgUIUser& first, const MtgUIUser& second) const {
    if (&first == &second) return 0;
    int c = 0;
    // 1, 2: host, presenter (uid 0 never matches).
    auto isRole = [](const MtgUIUser& u, qint64 roleUid) { return roleUid != 0 && u.uid == roleUid; };
    if ((c = firstOf(isRole(first, _hostUid), isRole(second, _hostUid)))) return c;
    if ((c = firstOf(isRole(first, _presenterUid), isRole(second, _presenterUid)))) return c;
    // 3: assistant bar.
    if ((c = firstOf(first.isAssistBar, second.isAssistBar))) return c;
    // 4: assistants; the local user first among them, then by name.
    const qint64 selfUid = _selfUser ? _selfUser->uid : 0;
    auto isSelf = [selfUid](const MtgUIUser& u) { return selfUid != 0 && u.uid == selfUid; };
    const bool firstAssist = first.userType == 2;
    const bool secondAssist = second.userType == 2;
    if ((c = firstOf(firstAssist, secondAssist))) return c;
    if (firstAssist && secondAssist) {
        if ((c = firstOf(isSelf(first), isSelf(second)))) return c;
        return compareNames(first, second);
    }
    // 5: participant bar.
    if ((c = firstOf(first.isParticipantBar, second.isParticipantBar))) return c;
    // 6: the local user, unless the host's order is in force.
    if (!_isSortForVIP && (c = firstOf(isSelf(first), isSelf(second)))) return c;
    // 7: raised hands, the latest first; equal stamps go on to the next steps.
    if ((c = firstOf(first.isHandUp, second.isHandUp))) return c;
    if (first.isHandUp && first.handUpTimestamp != second.handUpTimestamp) {
        return first.handUpTimestamp > second.handUpTimestamp ? -1 : 1;
    }
    // 8: requests, by name.
    const bool firstReq = hasRequest(first);
    const bool secondReq = hasRequest(second);
    if ((c = firstOf(firstReq, secondReq))) return c;
    if (firstReq) return compareNames(first, second);
    // 9: the host's order.
    if (first.weight != second.weight) return first.weight > second.weight ? -1 : 1;
    // 10: full media, audio, video; by name inside each tier and among those with none.
    const bool fa = hasAudio(first), fv = hasVideo(first);
    const bool sa = hasAudio(second), sv = hasVideo(second);
    auto tier = [](bool audio, bool video) { return audio && video ? 0 : audio ? 1 : video ? 2 : 3; };
    const int ft = tier(fa, fv), st = tier(sa, sv);
    if (ft != st) return ft < st ? -1 : 1;
    return compareNames(first, second);
}

void MtgUIUserListKitImpl::p_sortUserList() {
    auto& arr = rows();
    std::stable_sort(arr.begin(), arr.end(), [this](const MtgUIUserPtr& a, const MtgUIUserPtr& b) {
        return compareUsers(*a, *b) < 0;
    });
}

int MtgUIUserListKitImpl::indexOfUser(qint64 uid) const {
    const auto& arr = shared_->userListArr;
    for (size_t i = 0; i < arr.size(); ++i) {
        if (arr[i]->uid == uid) return int(i);
    }
    return 0;
}

void MtgUIUserListKitImpl::startSortTimer() {
    _sortTimer.startRepeating(kJoinTickMs, [this] { sortTimerTick(); });
}

void MtgUIUserListKitImpl::sortTimerTick() {
    if (!_userJoinTime || QuilloClock::current().nowMs() - *_userJoinTime < kJoinQuietMs) return;
    _sortTimer.stop();
    _needActivateTimer = true;
    finishJoinSort();
}

void MtgUIUserListKitImpl::finishJoinSort() {
    p_sortUserList();
    if (_isOpenUserList && module_) module_->reloadData();
    _isTimerStop = true;
}

void MtgUIUserListKitImpl::startLeftTimer() {
    _leftTimer.startRepeating(kLeftTickMs, [this] { leftTimerTick(); });
}

void MtgUIUserListKitImpl::leftTimerTick() {
    if (!_userLeftTime || QuilloClock::current().nowMs() - *_userLeftTime < kLeftQuietMs) return;
    _leftTimer.stop();
    _needActivateLeftTimer = true;
    finishLeftSort();
}

void MtgUIUserListKitImpl::finishLeftSort() {
    p_sortUserList();
    if (shared_->assistCount <= 0) {
        auto& arr = rows();
        for (size_t i = 0; i < arr.size(); ++i) {
            if (arr[i]->isAssistBar) {
                removeAssistBarAt(int(i));
                break;
            }
        }
    }
    if (_isOpenUserList && module_) module_->reloadData();
    _isTimerStop = true;
}
