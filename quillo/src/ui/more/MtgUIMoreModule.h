// The more module: opens and closes the meeting-information window and the become-host dialog from the
// toolbar's actions, follows host changes and closes both when the meeting ends. The window steps are the
// meeting-information feature's (MtgUIMoreWindows). Main thread only.
#pragma once

#include "QuilloModules.h"
#include <QLabel>
#include <QLineEdit>

#include "ui/meetinginfo/BehostWindowController.h"
#include "ui/meetinginfo/MeetingInfoWindowCntroller.h"
#include "ui/toolbar/MtgUIImageButton.h"

class MtgUIMoreModule : public MtgUIMoreKit {
public:
    MtgUIMoreModule() = default;
    ~MtgUIMoreModule() override;

    void showMeetingInfoWindow() override { m_windows.showMeetingInfoWindow(); }
    void p_beHost() override { m_windows.p_beHost(); }
    void p_aboutUS() {}
    void onModifyHost() override { m_windows.onModifyHost(); }
    void clearData() override { m_windows.clearData(); }

    MtgUIMoreWindows& windows() { return m_windows; }

private:
    MtgUIMoreWindows m_windows;
};
