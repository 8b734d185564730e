// The application delegate: launch, the main menu, join links of the scheme "ovmtg5", the reopen (a second
// start without arguments), the screen-share flag, and quit.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include "AboutUSWindowController.h"
#include "ViewController.h"

class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate();
    ~AppDelegate() override;

    // Launch steps: the stored site into SiteManager, the main menu, the screen-share observer; then the
    // main window is made and shown.
    // startLinks: the join links the application was started with (they are opened after the launch).
    void launch(const QStringList& startLinks = {});
    void openURLs(const QStringList& urls);
    // A web short link (<site>/j/<code>): kept under "shortURL" for the page of its site.
    void openShortLink(const QString& link);
    // A second start's arguments ("--site URL", join links); none is the reopen.
    void handleArguments(const QStringList& args);
    // The reopen: false (nothing comes forward) while the local user shares the screen.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void bringWindowToFront(bool hasVisibleWindows);
    // Quit: the meeting is asked to leave (up to 3 s for the meeting UI to go), the link keys are cleared,
    // the loop ends with 0.
    void terminate();
    void p_aboutUS();
    void p_helpME();
    // The address Help opens: "/help" of the current site.
    static QUrl helpAddress();

    QMainWindow* mainWindow() const { return m_window; }
    ViewController* viewController() const { return m_viewController; }
    QMenu* applicationMenu() const { return m_appMenu; }
    bool isSelfStartScreenShare() const { return _isSelfStartScreenShare; }

    // Stores a site given on the command line (http or https only); false for any other text.
    static bool storeSite(const QString& site);

private:
    void setupMainMenu();

    QPointer<QMainWindow> m_window;
    QPointer<ViewController> m_viewController;
    QPointer<QMenu> m_appMenu;
    QPointer<AboutUSWindowController> m_about;
    bool _isSelfStartScreenShare = false;
    bool m_terminating = false;
};
