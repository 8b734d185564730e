/*
 * Forwards the user interface's log lines to the shared trace at one of four levels; MtgLogLocal
 * passes false as the trace's server flag and MtgLogServer passes true.
 */
#include "MtgLogClasses.h"

#include "tyx/TyxTrace.h"

namespace {
void write(tyx::TyxLogLevel level, const QString& text, bool toServer) {
    // The UTF-8 bytes are held in a local so the pointer given to trace stays valid for the whole
    // call.
    const QByteArray bytes = text.toUtf8();
    tyx::trace(level, bytes.constData(), toServer);
}
}  // namespace

void MtgLogLocal::error(const QString& text) {
    write(tyx::kTyxLogError, text, false);
}
void MtgLogLocal::warning(const QString& text) {
    write(tyx::kTyxLogWarning, text, false);
}
void MtgLogLocal::info(const QString& text) {
    write(tyx::kTyxLogInfo, text, false);
}
void MtgLogLocal::debug(const QString& text) {
    write(tyx::kTyxLogDebug, text, false);
}

void MtgLogServer::error(const QString& text) {
    write(tyx::kTyxLogError, text, true);
}
void MtgLogServer::warning(const QString& text) {
    write(tyx::kTyxLogWarning, text, true);
}
void MtgLogServer::info(const QString& text) {
    write(tyx::kTyxLogInfo, text, true);
}
void MtgLogServer::debug(const QString& text) {
    write(tyx::kTyxLogDebug, text, true);
}
