/*
 * Carries the chat protocol between native code and the page in both directions. Each outgoing
 * call builds a parameters object and hands it to p_send, which wraps it with the action name,
 * serialises the whole envelope to one JSON text and passes that text to the page's "callJsBridge"
 * handler. Incoming, registerHandlers routes "jsCallNative" and "overLoad" to the receive methods.
 * receiveJsCallNative checks the text and defers handle to the event loop, and handle dispatches
 * by action to the delegate. The handlers hold a QPointer, so once the manager is destroyed they
 * do nothing.
 */
#include "MUIJavascriptBridgeManager.h"

#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>
#include <QTimer>
#include <cmath>
#include <cstdio>

#include "JsonLimits.h"
#include "LogRedact.h"
#include "MUILog.h"

using Json = nlohmann::json;

namespace {
// Test override for systemDarkMode: while it holds a value the desktop is not asked, and
// setDarkModeForTests(std::nullopt) clears it.
std::optional<bool> g_darkForTests;

std::string text(const QString& s) {
    return s.toStdString();
}

// Yields an empty text when the key is missing or not a string, so {"state": 3} reads as "" and
// matches no state in handle instead of throwing.
QString memberText(const Json& p, const char* key) {
    const auto it = p.find(key);
    return it != p.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A finite fraction for the page (a transfer of unknown size reports 0).
double finiteFraction(double v) {
    // NaN or an infinity becomes 0.0, so filePercent always reaches the page as a plain number.
    return std::isfinite(v) ? v : 0.0;
}
}  // namespace

void MUIJavascriptBridgeManager::p_send(const char* action, const std::optional<Json>& parameters) {
    // Without a page every call is dropped silently; nothing is queued for later.
    if (!muiJsbridge) return;
    Json outer{{"action", action}};
    // With no parameters the envelope has only "action" (as for callLeaveMeeting), not an empty
    // "parameters" object.
    if (parameters) outer["parameters"] = *parameters;
    // Texts from peers may hold invalid UTF-16: replaced, never a throw.
    const std::string data = outer.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The envelope goes over as a JSON string value rather than an object, so the receiving side
    // gets text. The page's answer is only logged.
    muiJsbridge->callHandler("callJsBridge", Json(data), [](const brelin::BridgeValue& answer) {
        MUILog::logDebug(QString::fromStdString("initIMChat response: " +
                                                (answer ? answer->dump(-1, ' ', false, Json::error_handler_t::replace)
                                                        : std::string("nil"))));
    });
}

void MUIJavascriptBridgeManager::callInitIM(const QString& userId, const QString& nickName, bool isHost,
                                            bool darkMode) {
    p_send(MUIJsBridgeCallInitIM, Json{{"userId", text(userId)},
                                       {"nickName", text(nickName)},
                                       {"isHost", isHost},
                                       {"darkMode", darkMode}});
}
void MUIJavascriptBridgeManager::callSetChatOpen(bool open) {
    p_send(MUIJsBridgeCallSetChatOpen, Json{{"openBool", open}});
}
void MUIJavascriptBridgeManager::callSetAskOpen(bool open) {
    p_send(MUIJsBridgeCallSetAskOpen, Json{{"openBool", open}});
}

void MUIJavascriptBridgeManager::callSendMessage(const QString& content, int type, int64_t priviteId,
                                                 const QString& priviteName) {
    Json p{{"content", text(content)}, {"type", type}};
    // The comma operator makes both members conditional. Id 0 means everyone, and then neither
    // priviteId nor priviteName is sent, even if a name was given.
    if (priviteId != 0) p["priviteId"] = priviteId, p["priviteName"] = text(priviteName);
    p_send(MUIJsBridgeCallSendMessage, p);
}
void MUIJavascriptBridgeManager::callUpdateDisplayName(const QString& nickName) {
    p_send(MUIJsBridgeCallUpdateDisplayName, Json{{"nickName", text(nickName)}});
}
void MUIJavascriptBridgeManager::callChangeHost(bool isHost) {
    p_send(MUIJsBridgeCallChangeHost, Json{{"changeHost", isHost}});
}
void MUIJavascriptBridgeManager::callIsIMWindowOpen(bool open) {
    p_send(MUIJsBridgeCallIsIMWindowOpen, Json{{"openBool", open}});
}
void MUIJavascriptBridgeManager::callLeaveMeeting() {
    p_send(MUIJsBridgeCallLeaveMeeting, std::nullopt);
}

void MUIJavascriptBridgeManager::callUploadStart(const QString& fileName, const QString& fileId,
                                                 uint64_t fileSize, int64_t priviteId,
                                                 const QString& priviteName) {
    Json p{
        {"state", "start"}, {"fileName", text(fileName)}, {"fileId", text(fileId)}, {"fileSize", fileSize}};
    if (priviteId != 0) p["priviteId"] = priviteId, p["priviteName"] = text(priviteName);
    p_send(MUIJsBridgeCallUploadFile, p);
}
void MUIJavascriptBridgeManager::callUploadLoading(const QString& fileId, uint64_t fileSize, double percent) {
    p_send(MUIJsBridgeCallUploadFile, Json{{"state", "loading"},
                                           {"fileId", text(fileId)},
                                           {"fileSize", fileSize},
                                           {"filePercent", finiteFraction(percent)}});
}
void MUIJavascriptBridgeManager::callUploadSuccess(const QString& fileId, const QString& sorvId,
                                                   const QString& token, const QString& fileName,
                                                   uint64_t fileSize, int64_t priviteId,
                                                   const QString& priviteName) {
    Json p{{"state", "success"},   {"fileId", text(fileId)},     {"sorvId", text(sorvId)},
           {"token", text(token)}, {"fileName", text(fileName)}, {"fileSize", fileSize}};
    if (priviteId != 0) p["priviteId"] = priviteId, p["priviteName"] = text(priviteName);
    p_send(MUIJsBridgeCallUploadFile, p);
}
void MUIJavascriptBridgeManager::callUploadFailure(const QString& fileId) {
    p_send(MUIJsBridgeCallUploadFile, Json{{"state", "failure"}, {"fileId", text(fileId)}});
}
void MUIJavascriptBridgeManager::callDownloadState(const QString& state, const QString& sorvId) {
    p_send(MUIJsBridgeCallDownloadFile, Json{{"state", text(state)}, {"sorvId", text(sorvId)}});
}
void MUIJavascriptBridgeManager::callDownloadLoading(const QString& sorvId, uint64_t fileSize,
                                                     double percent) {
    p_send(MUIJsBridgeCallDownloadFile, Json{{"state", "loading"},
                                             {"sorvId", text(sorvId)},
                                             {"fileSize", fileSize},
                                             {"filePercent", finiteFraction(percent)}});
}

void MUIJavascriptBridgeManager::registerHandlers() {
    if (!muiJsbridge) return;
    // If the manager has been destroyed by the time the page calls, the QPointer is null and the
    // call is ignored.
    QPointer<MUIJavascriptBridgeManager> self(this);
    muiJsbridge->registerHandler("jsCallNative",
                                 [self](const brelin::BridgeValue& data, const brelin::ResponseCallback&) {
                                     if (self) self->receiveJsCallNative(data);
                                 });
    muiJsbridge->registerHandler("overLoad",
                                 [self](const brelin::BridgeValue& data, const brelin::ResponseCallback&) {
                                     if (self) self->receiveOverLoad(data);
                                 });
}

void MUIJavascriptBridgeManager::receiveJsCallNative(const brelin::BridgeValue& data) {
    // The page sends a text holding JSON; anything else is outside the protocol and dropped like bad JSON.
    if (!data || !data->is_string()) return;
    const std::string& s = data->get_ref<const std::string&>();
    // Parsing is bounded by kMaxMessageBytes. Oversized or malformed text gives no value and, like
    // a non-object, is dropped.
    auto parsed = brelin::parseBoundedJson(s, brelin::TessamirBase::kMaxMessageBytes);
    if (!parsed || !parsed->is_object()) return;
    Json message = std::move(*parsed);
    const auto action = message.find("action");
    if (action == message.end() || !action->is_string()) return;
    const auto params = message.find("parameters");
    // A missing or non-object "parameters" becomes {}, so handle can look members up without
    // checking the type.
    Json parameters = params != message.end() && params->is_object() ? *params : Json::object();
    QPointer<MUIJavascriptBridgeManager> self(this);
    // handle runs on a later turn of the event loop, not inside the page's handler call. The
    // action name and parameters are moved into the lambda because message is a local.
    QTimer::singleShot(0, this,
                       [self, name = action->get<std::string>(), parameters = std::move(parameters)] {
                           if (self) self->handle(name, parameters);
                       });
}

void MUIJavascriptBridgeManager::receiveOverLoad(const brelin::BridgeValue& data) {
    MUILog::logInfo(QString::fromStdString(
        "overLoad: " +
        (data ? brelin::TessamirBase::summary(data->dump(-1, ' ', false, Json::error_handler_t::replace))
              : std::string("nil"))));
    if (javascriptBridgeDelegate) javascriptBridgeDelegate->onJsOverLoad();
}

void MUIJavascriptBridgeManager::handle(const std::string& action, const Json& parameters) {
    // The action is cut to 100 characters and the parameters are summarised before logging, since
    // both come from the page.
    MUILog::logInfo(QString::fromStdString(
        "jsCallNative, action: " + brelin::cutForLog(action, 100) + ", params: " +
        brelin::TessamirBase::summary(parameters.dump(-1, ' ', false, Json::error_handler_t::replace))));
    auto* d = javascriptBridgeDelegate;
    if (action == MUIJsBridgeCallBackNewMessageAttention) {
        const QString type = memberText(parameters, "attentionType");
        // The members are read before the delegate check. Without a delegate nothing happens, and
        // attention types other than "msg" and "question" are ignored.
        if (!d) return;
        if (type == "msg")
            d->onNewMessageAttention(ConversationType::groupChat);
        else if (type == "question")
            d->onNewMessageAttention(ConversationType::askChat);
    } else if (action == MUIJsBridgeCallBackDownloadFile) {
        const QString state = memberText(parameters, "state");
        const QString sorvId = memberText(parameters, "sorvId");
        const QString fileName = memberText(parameters, "fileName");
        if (!d) return;
        // Of the page's "download" states only "cancel" and "start" reach the delegate; any other
        // state is ignored.
        if (state == "cancel") {
            d->onCancelDownloadFile(sorvId, fileName);
        } else if (state == "start") {
            // fileSize may arrive as text or as any JSON number, and whatever cannot be read
            // becomes 0 (size unknown). "1024" gives 1024, "abc" gives 0, -5 gives 0 and 3.7 is
            // cut to 3. The float bound 1.8e19 lies below the uint64_t maximum (about 1.8447e19),
            // so 2e19 yields 0 instead of an undefined conversion.
            uint64_t size = 0;
            const auto it = parameters.find("fileSize");
            if (it != parameters.end()) {
                if (it->is_string()) {
                    bool ok = false;
                    size = QString::fromStdString(it->get<std::string>()).toULongLong(&ok);
                    if (!ok) size = 0;
                } else if (it->is_number_unsigned()) {
                    size = it->get<uint64_t>();
                } else if (it->is_number_integer()) {
                    const int64_t v = it->get<int64_t>();
                    size = v > 0 ? uint64_t(v) : 0;
                } else if (it->is_number_float()) {
                    const double v = it->get<double>();
                    size = v > 0 && v < 1.8e19 ? uint64_t(v) : 0;
                }
            }
            d->onDownloadFile(sorvId, memberText(parameters, "token"), fileName, size);
        }
    } else if (action == MUIJsBridgeCallBackOpenFile) {
        if (d) d->onOpenFile(memberText(parameters, "sorvId"));
    } else if (action == MUIJsBridgeCallUploadFile) {
        // Of the page's upload messages only the "cancel" state is acted on.
        if (d && memberText(parameters, "state") == "cancel")
            d->onCancelUploadFile(memberText(parameters, "fileId"), memberText(parameters, "fileName"));
    }
}

bool MUIJavascriptBridgeManager::systemDarkMode() {
    if (g_darkForTests) return *g_darkForTests;
    // Without a QGuiApplication (for instance under a plain QCoreApplication) there is no desktop
    // look to ask, and light is assumed.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        const auto scheme = QGuiApplication::styleHints()->colorScheme();
        // From Qt 6.5 the platform colour scheme decides when it is known; Unknown falls through
        // to the palette test.
        if (scheme != Qt::ColorScheme::Unknown) return scheme == Qt::ColorScheme::Dark;
#endif
        // QColor lightness runs from 0 to 255: a window colour of lightness 30 counts as dark, one
        // of 240 as light.
        return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    }
    return false;
}

void MUIJavascriptBridgeManager::setDarkModeForTests(std::optional<bool> dark) {
    g_darkForTests = dark;
}
