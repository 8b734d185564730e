// The network information window "netWorkInfoWindow": a fixed-size tool window over the meeting window
// whose content shows the statistics module's report view (moved into it at each showing). The toolbar
// makes one and keeps it; it survives closing. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "ui/FloatingWindow.h"

// The window's content: a translucent backdrop the report view is placed on.
class NetWorkInfoViewController : public QWidget {
public:
    explicit NetWorkInfoViewController(QWidget* parent = nullptr);
    ~NetWorkInfoViewController() override;
};

class NetWorkInfoWindowController : public QObject {
public:
    static constexpr int kWidth = 460;
    static constexpr int kHeight = 560;

    NetWorkInfoWindowController();
    ~NetWorkInfoWindowController() override;

    FloatingWindow* window() const { return m_window.get(); }
    NetWorkInfoViewController* networkInfoVC = nullptr;

    // Opens it as the toolbar does: centred over `meetingWindow`, the report view handed to
    // `statsViewClosure` (the toolbar's stats-view callback), shown free while the meeting window is in full
    // screen, else attached above it, and made active.
    void open(QWidget* meetingWindow, const std::function<void(QWidget*)>& statsViewClosure);
    // Shows the window on its own.
    void showWindow();

    // Became active: stands free while the meeting window is in full screen, else is attached again above
    // its parent. Closing detaches it.
    void windowDidBecomeKey();
    void windowWillClose();

private:
    std::unique_ptr<FloatingWindow> m_window;
};
