// Fuzz target: the meeting data parser and every reader of what it made, on arbitrary text; and the
// one-argument formatting of texts.
#include <QString>
#include <QtGlobal>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "LocalizedString.h"
#include "MtgToken.h"
#include "MtgUserDefaultUtils.h"
#include "UserDefaults.h"

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = (qInstallMessageHandler(quiet), true);
    (void)once;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);

    UserDefaults settings{QString()};
    MtgToken token(settings);
    const bool ok = token.parseMeetingData(text);
    if (ok != token.meetingDataDic().has_value()) __builtin_trap();
    const double w = token.recordResoluteWidth(), h = token.recordResoluteHeight();
    if (!(std::isfinite(w) && w > 0 && std::isfinite(h) && h > 0)) __builtin_trap();
    (void)token.meetingTokenString();
    (void)token.rtmpPullUrl(true);
    (void)token.rtmpPullUrl(false);
    (void)token.videoRenderMode();
    for (auto it = token.mtgParmDic().begin(); it != token.mtgParmDic().end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        (void)token.paramBool(key, true);
        (void)token.paramInt(key, 0);
        (void)token.paramString(key, QString());
    }
    const auto cap = MtgUserDefaultUtils(settings).videoProfileFromServer();
    if (!cap || *cap < 0 || *cap > 4) __builtin_trap();
    token.reset();
    if (!token.mtgParmDic().empty() || !token.broadcastStreamArr().empty()) __builtin_trap();

    // The same text split into a pattern and an argument: the argument is copied, never read.
    const qsizetype half = text.size() / 2;
    const QString arg = text.mid(half);
    const QString out = formatWithObject(text.left(half), arg);
    if (arg.isEmpty() && out.size() > half) __builtin_trap();
    return 0;
}
