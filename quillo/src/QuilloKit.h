// QuilloKit: the entry object of the meeting UI library. The application reaches the library only through
// QuilloKit::shared() and hears from it only through its QuilloDelegate. Every meeting builds the UI stack
// anew (the main module, its feature modules, the meeting window) and tears it down with destroyUI() when
// the meeting window goes away. Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class MeetingWindowController;
class QuilloMainModule;
class QWidget;

// Results of QuilloKit's operations.
enum class ERETURNCODE : int { success = 0, failure = 1 };

// The error argument of three delegate callbacks (always 0) and of getErrorMsg.
enum class ERRORCODE : int { noError = 0 };

// Options of setOption: 0 the meeting service's address (a text).
enum class QuilloOptionType : int { serverUri = 0 };

// Keys of QuilloDelegate::onNotification.
enum class ENOTIFICATION : int {
    aboutUs = 0,               // value: empty text
    reserved1 = 1,             // 1 to 4 are never sent
    reserved2 = 2,
    reserved3 = 3,
    reserved4 = 4,
    showChat = 5,              // value: the meeting window (QWidget*), or an invalid value without one
    callInterruptionLeft = 6,  // value: the sender's uid
    chatPermission = 7,        // value: the new chat permission
    callRollHostOpen = 8,      // 8 to 13: the share-info JSON text
    callRollStart = 9,
    callRollStop = 10,
    examinationHostOpen = 11,
    examinationStart = 12,
    examinationStop = 13,
};
// The key of a raw value; false for a value outside 0 to 13.
bool enotificationFromRaw(qint64 raw, ENOTIFICATION* key);

// The application's callbacks; every one does nothing unless overridden.
class QuilloDelegate {
public:
    virtual ~QuilloDelegate() = default;
    virtual void onMeetingJoined(qint64 uid, qint64 errorCode) { (void)uid, (void)errorCode; }
    virtual void onMeetingLeft(ERRORCODE errorCode) { (void)errorCode; }
    virtual void onCloseMeeting(ERRORCODE reason) { (void)reason; }
    virtual void onMeetingDisConnnect(ERRORCODE reason) { (void)reason; }
    virtual void onUserJoined(qint64 uid, const QString& userDisplayName, const QString& userName) {
        (void)uid, (void)userDisplayName, (void)userName;
    }
    virtual void onUserUpdate(qint64 uid, const QString& userDisplayName) { (void)uid, (void)userDisplayName; }
    virtual void onUserLeft(qint64 uid, qint64 cause) { (void)uid, (void)cause; }
    virtual void onModifiedHost(qint64 oldHostUid, qint64 newHostUid) { (void)oldHostUid, (void)newHostUid; }
    virtual void onMeetingReady() {}
    // `key` is the raw ENOTIFICATION value; texts arrive as QString, numbers as qint64, the meeting window
    // as QWidget* (an invalid QVariant when there is none).
    virtual void onNotification(int key, const QVariant& value) { (void)key, (void)value; }
    virtual void onUiDestory() {}
};

// How the main module reports to its owner (QuilloKit).
class MainModuleDelegate {
public:
    virtual ~MainModuleDelegate() = default;
    virtual void onMeetingJoined(qint64 uid, qint64 errorCode) = 0;
    virtual void onMeetingLeft(ERRORCODE errorCode) = 0;
    virtual void onCloseMeeting(ERRORCODE reason) = 0;
    virtual void onMeetingDisConnnect(ERRORCODE reason) = 0;
    virtual void onUserJoined(qint64 uid, const QString& userDisplayName, const QString& userName) = 0;
    virtual void onUserUpdate(qint64 uid, const QString& userDisplayName) = 0;
    virtual void onUserLeft(qint64 uid, qint64 cause) = 0;
    virtual void onModifiedHost(qint64 oldHostUid, qint64 newHostUid) = 0;
    virtual void onMeetingReady() = 0;
    virtual void onNotification(ENOTIFICATION key, const QVariant& value) = 0;
    // The meeting window's controller (for the joining progress indicator); null without one.
    virtual MeetingWindowController* roomWindowController() const = 0;
};

// The teardown role towards the meeting view controller.
class MtgUIDestroyUIDelegate {
public:
    virtual ~MtgUIDestroyUIDelegate() = default;
    virtual void destroyUI() = 0;
};

class QuilloKit : public MainModuleDelegate, public MtgUIDestroyUIDelegate {
public:
    // The one instance, made on first use.
    static QuilloKit& shared();

    // The library's version number, logged by createUISDK.
    static constexpr double quilloVersionNumber = 1.0;

    std::shared_ptr<QuilloDelegate> meetingDelegate() const { return m_meetingDelegate.lock(); }
    void setMeetingDelegate(std::weak_ptr<QuilloDelegate> delegate) { m_meetingDelegate = std::move(delegate); }

    QString version();
    ERETURNCODE createUISDK(const QString& appKey);
    ERETURNCODE destroyUISDK();
    // Only `meetingData` is used; the other arguments are accepted and ignored.
    ERETURNCODE joinMeeting(QWidget* parentViewController, const QString& meetingData, const QString& userName,
                            const QString& displayName, qint64 meetingID, const QString& meetingPwd,
                            const QString& option);
    ERETURNCODE leaveMeeting();
    ERETURNCODE closeMeeting();
    ERETURNCODE setOption(QuilloOptionType key, const QVariant& value);
    // The selector form, which takes the key as an integer.
    ERETURNCODE setOption(qint64 rawKey, const QVariant& value);
    QString getErrorMsg(ERRORCODE errorCode);

    // MainModuleDelegate
    void onMeetingJoined(qint64 uid, qint64 errorCode) override;
    void onMeetingLeft(ERRORCODE errorCode) override;
    void onCloseMeeting(ERRORCODE reason) override;
    void onMeetingDisConnnect(ERRORCODE reason) override;
    void onUserJoined(qint64 uid, const QString& userDisplayName, const QString& userName) override;
    void onUserUpdate(qint64 uid, const QString& userDisplayName) override;
    void onUserLeft(qint64 uid, qint64 cause) override;
    void onModifiedHost(qint64 oldHostUid, qint64 newHostUid) override;
    void onMeetingReady() override;
    void onNotification(ENOTIFICATION key, const QVariant& value) override;
    MeetingWindowController* roomWindowController() const override { return _roomWindowController.get(); }

    // MtgUIDestroyUIDelegate
    void destroyUI() override;

    // State, for the application's checks and tests.
    bool hasShowUI() const { return _bHasShowUI; }
    QuilloMainModule* mainModule() const { return _uIMainModule.get(); }

private:
    class MeetingTeardown;
    QuilloKit() = default;
    ~QuilloKit() override;
    void p_destroyUIFor(MeetingWindowController* window);

    std::unique_ptr<MeetingWindowController> _roomWindowController;
    std::shared_ptr<QuilloMainModule> _uIMainModule;
    bool _bHasShowUI = false;
    std::weak_ptr<QuilloDelegate> m_meetingDelegate;
    // The teardown request of the current meeting's window, and the windows of earlier meetings that are
    // still closing.
    std::shared_ptr<MtgUIDestroyUIDelegate> m_teardown;
    struct ClosingWindow {
        std::unique_ptr<MeetingWindowController> window;
        std::shared_ptr<MtgUIDestroyUIDelegate> teardown;
    };
    std::vector<ClosingWindow> m_closingWindows;
};
