// The chat's value types and the seams between the chat manager and what it drives: the chat page (a web
// page and its bridge), the open chat window, and file transfers. The application fills the seams with the
// web view, the panel and MUIHttpHelper; tests fill them with recorders.
#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "bridge/TessamirBase.h"

class QWidget;

enum class ConversationType { undefine = 0, groupChat = 1, askChat = 2, systemNotifi = 3 };
std::optional<ConversationType> conversationTypeFromRaw(int raw);
const char* conversationTypeName(ConversationType type);

enum class RemoveUserReason { none, callInterrput, other };
enum class MessageKind { text };
enum class MessageStatus { sending, sendScuess, sendFailed, localDeleted };

struct MtgUser {
    QString senderId;  // the user id as decimal text; "0" is everybody
    QString displayName;
    bool operator==(const MtgUser&) const = default;
};

struct MtgMessage {
    QString messageId;
    MtgUser sender;
    QDateTime sentDate;
    MessageKind kind = MessageKind::text;
    MessageStatus status = MessageStatus::sendScuess;
    QString content;
    std::optional<QString> attachment;
    bool isShowAll = false;
    bool isShowTimestamp = false;
};

// The chat page: one web page of the meeting service with its bridge.
class ChatPage {
public:
    virtual ~ChatPage() = default;
    virtual void registerHandler(const std::string& name, brelin::BridgeHandler handler) = 0;
    virtual void callHandler(const std::string& name, const brelin::BridgeValue& data,
                             brelin::ResponseCallback callback) = 0;
    // Loads the chat address (the bridge then serves only that address's origin).
    virtual void load(const QUrl& url) = 0;
    // The page's view; none without a window system. The page owns it: a window that shows it hands it back
    // before the window goes.
    virtual QWidget* view() { return nullptr; }
    // Whether a message sent now reaches the page (its view is there and on the chat address's origin).
    virtual bool canDeliver() const { return true; }
};

// A running transfer that can be cancelled (cancelling reports a failure, as a transport error would).
class ChatTask {
public:
    virtual ~ChatTask() = default;
    virtual void cancel() = 0;
};

// Progress with completed and total byte counts (a total of 0 when unknown).
using ChatProgress = std::function<void(uint64_t completed, uint64_t total)>;
using ChatFailure = std::function<void(int64_t code, const QString& message)>;

// File transfer with the meeting's file service. Every callback runs on the main thread; each call ends in
// exactly one success or failure (failures found before a task exists are reported before returning).
class ChatTransfers {
public:
    virtual ~ChatTransfers() = default;
    virtual std::shared_ptr<ChatTask> uploadFile(const QString& filePath, ChatProgress progress,
                                                 std::function<void(const nlohmann::json& data)> success,
                                                 ChatFailure failure) = 0;
    // `target`: the file the user chose in the save panel (written under a temporary name beside it and
    // renamed when complete). `announcedSize`: the size the page gave for the file (0: none); a download that
    // brings more is stopped and leaves nothing.
    virtual std::shared_ptr<ChatTask> downloadFile(const QString& sorvId, const QString& fileName,
                                                   const QString& target, const QString& token,
                                                   uint64_t announcedSize, ChatProgress progress,
                                                   std::function<void(const QString& savedPath)> success,
                                                   ChatFailure failure) = 0;
};

// The open chat window as the chat manager reaches it.
class ChatWindow {
public:
    virtual ~ChatWindow() = default;
    virtual ConversationType selectedTab() const = 0;
    // Whether the tab's button is on (selected); none when the window has no tab bar or no such button.
    virtual std::optional<bool> tabButtonOn(ConversationType type) const = 0;
    virtual void setTabBadgeHidden(ConversationType type, bool hidden) = 0;
    virtual void switchConversation(ConversationType type) = 0;
    virtual void refreshUserList() = 0;
    virtual void reloadSystemMessages() = 0;
    // The input bar's text; empty without an input bar.
    virtual QString inputText() const = 0;
    // The input bar's receiver: none empties it (the button keeps its title); a user also retitles the
    // button.
    virtual void setInputSelectedUser(const std::optional<MtgUser>& user) = 0;
    // Whether `window` is this chat window's own top-level widget.
    virtual bool isPanel(const QWidget* window) const = 0;
    virtual bool isAttached() const = 0;
    virtual void attach(QWidget* parent) = 0;
    virtual void detach() = 0;
    virtual void show() = 0;
    // Closes the panel (its will-close then reaches the manager).
    virtual void close() = 0;
};
