// The sharing bridge of the meeting UI: the main module reaches the whiteboard and screen-share modules only
// through it, the video module hands it every shared-content tile; it routes the meeting's events to the two
// modules and cleans both up when the meeting ends. Main thread only.
#pragma once

#include <memory>

#include "QuilloModules.h"

class MtgUIWhiteBoardImpl;
class MtgUIScreenShareImpl;

// Declared beside the bridge; nothing reads or changes it.
extern double SCREEN_ZOOM_SCALE;

class MtgUIAntKitImpl : public MtgUIAntKit {
public:
    MtgUIAntKitImpl();
    ~MtgUIAntKitImpl() override;

    void setParentView(QWidget* parent) override;
    void onReciveViewChanged(const VideoItemPtr& item, bool isSubscribe) override;
    void onJoinMeeting() override;
    void onLeaveMeeting() override;
    void onCloseMeeting() override;
    void onDisconnect() override;
    bool whiteBoardOnMeetingReady() override;
    void screenShareOnMeetingReady() override;
    void onModifyHost(qint64 newUid) override;
    void onModifyDisplayName(qint64 uid) override;
    MtgUIWhiteBoardKit* wbModule() override;
    MtgUIScreenShareKit* ssModule() override;

    MtgUIWhiteBoardImpl* whiteBoard() const { return _wbModule.get(); }
    MtgUIScreenShareImpl* screenShare() const { return _ssModule.get(); }

private:
    // Both modules cleaned up for a meeting that ended, or (connectionLost) whose connection was lost.
    void p_reset(bool connectionLost = true);
    std::unique_ptr<MtgUIWhiteBoardImpl> _wbModule;
    std::unique_ptr<MtgUIScreenShareImpl> _ssModule;
};
