// The native end of the chat page's protocol: actions sent to the page through its handler "callJsBridge",
// and the page's requests ("jsCallNative", "overLoad") turned into calls of the chat manager. Main thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ChatModels.h"

class MUIJavascriptBridgeDelegate {
public:
    virtual ~MUIJavascriptBridgeDelegate() = default;
    virtual void onNewMessageAttention(ConversationType type) = 0;
    virtual void onDownloadFile(const QString& sorvId, const QString& token, const QString& fileName,
                                uint64_t fileSize) = 0;
    virtual void onCancelDownloadFile(const QString& sorvId, const QString& fileName) = 0;
    virtual void onCancelUploadFile(const QString& fileId, const QString& fileName) = 0;
    virtual void onOpenFile(const QString& sorvId) = 0;
    virtual void onJsOverLoad() = 0;
};

class MUIJavascriptBridgeManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* MUIJsBridgeCallInitIM = "initIM";
    static constexpr const char* MUIJsBridgeCallSetChatOpen = "isChatroomOpen";
    static constexpr const char* MUIJsBridgeCallSetAskOpen = "isAskOpen";
    static constexpr const char* MUIJsBridgeCallSendMessage = "sendMessage";
    static constexpr const char* MUIJsBridgeCallUpdateDisplayName = "updateNick";
    static constexpr const char* MUIJsBridgeCallChangeHost = "changeHost";
    static constexpr const char* MUIJsBridgeCallIsIMWindowOpen = "isIMOpen";
    static constexpr const char* MUIJsBridgeCallLeaveMeeting = "leaveMeeting";
    static constexpr const char* MUIJsBridgeCallUploadFile = "upload";
    static constexpr const char* MUIJsBridgeCallDownloadFile = "download";
    static constexpr const char* MUIJsBridgeCallBackNewMessageAttention = "newAttention";
    static constexpr const char* MUIJsBridgeCallBackDownloadFile = "download";
    static constexpr const char* MUIJsBridgeCallBackOpenFile = "open";

    // The page (not owned) and the delegate (not owned; calls stop once it is cleared).
    ChatPage* muiJsbridge = nullptr;
    MUIJavascriptBridgeDelegate* javascriptBridgeDelegate = nullptr;

    void callInitIM(const QString& userId, const QString& nickName, bool isHost, bool darkMode);
    void callSetChatOpen(bool open);
    void callSetAskOpen(bool open);
    // `content` is sent as given (the caller encodes it); private members only for a non-zero id.
    void callSendMessage(const QString& content, int type, int64_t priviteId, const QString& priviteName);
    void callUpdateDisplayName(const QString& nickName);
    void callChangeHost(bool isHost);
    void callIsIMWindowOpen(bool open);
    void callLeaveMeeting();
    void callUploadStart(const QString& fileName, const QString& fileId, uint64_t fileSize, int64_t priviteId,
                         const QString& priviteName);
    void callUploadLoading(const QString& fileId, uint64_t fileSize, double percent);
    void callUploadSuccess(const QString& fileId, const QString& sorvId, const QString& token,
                           const QString& fileName, uint64_t fileSize, int64_t priviteId,
                           const QString& priviteName);
    void callUploadFailure(const QString& fileId);
    void callDownloadState(const QString& state, const QString& sorvId);  // start, cancel, success, failure
    void callDownloadLoading(const QString& sorvId, uint64_t fileSize, double percent);

    void registerHandlers();
    void handle(const std::string& action, const nlohmann::json& parameters);

    // The page's "jsCallNative" data as the handler receives it (exposed for tests and the fuzzer).
    void receiveJsCallNative(const brelin::BridgeValue& data);
    void receiveOverLoad(const brelin::BridgeValue& data);

    // Whether the system look is dark (the desktop's colour scheme, else the palette's window colour).
    static bool systemDarkMode();
    static void setDarkModeForTests(std::optional<bool> dark);

private:
    void p_send(const char* action, const std::optional<nlohmann::json>& parameters);
};
