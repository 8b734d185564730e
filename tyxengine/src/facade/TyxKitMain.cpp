#include "TyxKitMain.h"

#include <QStringDecoder>
#include <cstdio>
#include <mutex>

#include "rtutil/RtThread.h"

namespace tyxkit {

namespace {
std::mutex g_consoleMutex;
KitConsoleHook g_consoleHook;
}  // namespace

QObject* dispatcher() {
    static QObject* object = [] {
        auto* o = new QObject;
        o->setObjectName(QStringLiteral("TyxEngineKitDispatcher"));
        if (QCoreApplication* app = QCoreApplication::instance()) o->moveToThread(app->thread());
        return o;
    }();
    return object;
}

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

bool isEngineThread() {
    CRtThread* current = CRtThreadManager::GetCurrentThread();
    return current && current == CRtThreadManager::Instance()->GetDefaultNetworkThread();
}

void postToMain(std::function<void()> fn) {
    QMetaObject::invokeMethod(dispatcher(), std::move(fn), Qt::QueuedConnection);
}

QString kitText(const char* text) {
    if (!text) return QStringLiteral("");
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString out = decoder(QByteArrayView(text, qsizetype(std::char_traits<char>::length(text))));
    if (decoder.hasError()) return QString();
    if (out.isNull()) out = QStringLiteral("");
    return out;
}

void kitConsole(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    if (g_consoleHook) {
        g_consoleHook(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void setKitConsoleHook(KitConsoleHook hook) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    g_consoleHook = std::move(hook);
}

}  // namespace tyxkit
