// The video wall of one participant of a room, through the engine's object facade: it joins the room through
// the collaboration service, publishes its camera and microphone, and shows its own camera, every other
// participant's camera and any shared screen in canvas views. Main thread only.
#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QTimer;
class TyxScreenShareObj;

namespace tyxwall {

struct JoinWallOptions {
    QString service;  // http://HOST:PORT of the collaboration service
    QString room;
    QString name;
    uint32_t uid = 0;
    int64_t numberBase = -1;  // the camera's frame numbers start here (-1: as they come)
};

// A tile: a caption over the widget the facade shows video in.
class WallTile : public QFrame {
public:
    WallTile(const QString& caption, QWidget* parent);
    QWidget* canvas() const { return m_canvas; }
    void setCaption(const QString& caption);

private:
    QLabel* m_caption;
    QWidget* m_canvas;
};

class JoinWall : public QWidget {
    Q_OBJECT
public:
    explicit JoinWall(const JoinWallOptions& options, QWidget* parent = nullptr);
    ~JoinWall() override;

    // Creates the engine and starts the join; false with a reason.
    bool start(std::string* error);
    // Leaves the room and destroys the engine.
    void stop();

    uint32_t selfUid() const { return m_selfUid; }
    // Remote cameras whose first frame arrived: uid, where their picture is in this window, the frame size.
    struct Shown {
        uint32_t uid;
        QRect rect;
        int width, height;
    };
    std::vector<Shown> remoteShown() const;
    // The own camera once its first frame arrived: false before.
    bool localShown(Shown* out) const;
    // The shared screen once its first frame arrived: false before.
    bool shareShown(Shown* out) const;
    // A shared screen was subscribed but its first picture has not come yet.
    bool shareStarting() const { return m_shareTile && (m_shareWidth <= 0 || m_shareHeight <= 0); }

    // Engine events, on the main thread (called by the facade's delegates).
    void joined(uint32_t uid, int result);
    void userJoined(uint32_t uid, const QString& name);
    void userLeft(uint32_t uid);
    void videoStarted(uint32_t uid, const QString& sourceId);
    void videoStopped(uint32_t uid, const QString& sourceId);
    void audioStarted(uint32_t uid);
    void videoSize(uint32_t uid, const QString& sourceId, int width, int height);
    void disconnected(int reason);
    void shareStarted(uint32_t uid);
    void shareStopped(uint32_t uid);
    void shareSize(uint32_t uid, int width, int height);
    void localSize(int width, int height);

private:
    struct Remote {
        QString name;
        std::map<QString, WallTile*> tiles;            // by source id
        std::map<QString, std::pair<int, int>> sizes;  // frame size by source id once it arrived
    };
    void _relayout();
    void _dropRemoteTile(uint32_t uid, const QString& sourceId);
    void _status(const QString& text);

    JoinWallOptions m_options;
    QGridLayout* m_grid = nullptr;
    QLabel* m_statusLabel = nullptr;
    WallTile* m_localTile = nullptr;
    WallTile* m_shareTile = nullptr;
    uint32_t m_shareUid = 0;
    int m_shareWidth = 0, m_shareHeight = 0;
    int m_localWidth = 0, m_localHeight = 0;
    std::map<uint32_t, Remote> m_remotes;
    std::shared_ptr<TyxScreenShareObj> m_share;
    std::shared_ptr<void> m_delegates;
    QTimer* m_rejoinTimer = nullptr;
    uint32_t m_selfUid = 0;
    bool m_started = false;
};

}  // namespace tyxwall
