/*
 * Runs one participant's side of a room through the TyxEngineKit singleton and shows it as a grid
 * of tiles. start creates the engine, installs the two delegates and joins. The delegates turn
 * engine and screen-share callbacks into calls on JoinWall, which create, caption and delete
 * tiles, subscribe or unsubscribe remote media and print one JSON line per notable step. A failed
 * join result or a disconnect starts a 2 s timer that retries until the engine accepts. The
 * remote, local and share getters report where each picture sits in the window and its frame size
 * once known.
 */
#include "JoinWall.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "TyxEngineKit.h"
#include "ovrtc/MirovaTesting.h"
#include "tyx/IVideoDeviceManager.h"

namespace tyxwall {

namespace {

constexpr int64_t kProfile = 2;  // 480p
constexpr int64_t kFit = 1;
const char* const kBackground = "#202020ff";

// Every line the wall prints is one JSON object on stdout.
void printLine(const QString& json) {
    std::printf("%s\n", json.toUtf8().constData());
    // Flushing after each line lets a process reading the pipe see every event as it happens, not
    // when the buffer fills.
    std::fflush(stdout);
}

QString jsonText(const QString& s) {
    QString out;
    for (QChar c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c.unicode() < 0x20) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar('0'));
            continue;
        }
        out += c;
    }
    return '"' + out + '"';
}

// Forwards each callback it overrides to the matching JoinWall method. The QPointer becomes null
// once the wall is destroyed, so callbacks arriving after that are dropped instead of reaching a
// deleted widget.
class EngineDelegate : public TyxEngineEvHandlerDelegete {
public:
    explicit EngineDelegate(JoinWall* wall) : m_wall(wall) {}
    void onJoinRoom(uint64_t, uint32_t uid, int result) override {
        if (m_wall) m_wall->joined(uid, result);
    }
    void onUserJoin(uint32_t uid, const QString& name, const QString&) override {
        if (m_wall) m_wall->userJoined(uid, name);
    }
    void onUserLeave(uint32_t uid, tyx::TyxUserLeaveCause) override {
        if (m_wall) m_wall->userLeft(uid);
    }
    void onUserVideoStart(uint32_t uid, const QString& sourceId) override {
        if (m_wall) m_wall->videoStarted(uid, sourceId);
    }
    void onUserVideoStop(uint32_t uid, const QString& sourceId) override {
        if (m_wall) m_wall->videoStopped(uid, sourceId);
    }
    void onUserAudioStart(uint32_t uid) override {
        if (m_wall) m_wall->audioStarted(uid);
    }
    void onUserFirstVideoFrame(uint32_t uid, const QString& s, int w, int h, tyx::TyxVideoRotation) override {
        if (m_wall) m_wall->videoSize(uid, s, w, h);
    }
    void onUserVideoSizeChanged(uint32_t uid, const QString& s, uint32_t w, uint32_t h,
                                tyx::TyxVideoRotation) override {
        if (m_wall) m_wall->videoSize(uid, s, int(w), int(h));
    }
    void onFirstVideoFrame(const QString&, int w, int h, tyx::TyxVideoRotation) override {
        if (m_wall) m_wall->localSize(w, h);
    }
    void onVideoSizeChanged(const QString&, uint32_t w, uint32_t h, tyx::TyxVideoRotation) override {
        if (m_wall) m_wall->localSize(int(w), int(h));
    }
    void onDisconnect(int reason) override {
        if (m_wall) m_wall->disconnected(reason);
    }

private:
    QPointer<JoinWall> m_wall;
};

// Both the first frame and later size changes go to shareSize, so the stored share size is current
// from the first picture on.
class ShareDelegate : public TyxScreenShareEvHandlerDelegate {
public:
    explicit ShareDelegate(JoinWall* wall) : m_wall(wall) {}
    void onScreenShareStart(uint32_t uid, uint64_t) override {
        if (m_wall) m_wall->shareStarted(uid);
    }
    void onScreenShareStop(uint32_t uid) override {
        if (m_wall) m_wall->shareStopped(uid);
    }
    void onFirstVideoFrame(uint32_t uid, uint32_t w, uint32_t h) override {
        if (m_wall) m_wall->shareSize(uid, int(w), int(h));
    }
    void onScreenSizeChanged(uint32_t uid, uint32_t w, uint32_t h, tyx::TyxVideoRotation) override {
        if (m_wall) m_wall->shareSize(uid, int(w), int(h));
    }

private:
    QPointer<JoinWall> m_wall;
};

// Both delegates are bundled so JoinWall can keep them alive for its own lifetime through one
// type-erased shared_ptr.
struct Delegates {
    std::shared_ptr<EngineDelegate> engine;
    std::shared_ptr<ShareDelegate> share;
};

}  // namespace

WallTile::WallTile(const QString& caption, QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    m_caption = new QLabel(this);
    m_caption->setTextFormat(Qt::PlainText);  // names come from other participants
    m_caption->setText(caption);
    m_canvas = new QWidget(this);
    m_canvas->setMinimumSize(160, 90);
    m_canvas->setAutoFillBackground(true);
    QPalette p = m_canvas->palette();
    p.setColor(QPalette::Window, Qt::black);
    m_canvas->setPalette(p);
    layout->addWidget(m_caption);
    layout->addWidget(m_canvas, 1);
}

void WallTile::setCaption(const QString& caption) {
    m_caption->setText(caption);
}

JoinWall::JoinWall(const JoinWallOptions& options, QWidget* parent) : QWidget(parent), m_options(options) {
    setWindowTitle(QStringLiteral("tyx_videowall - %1 in %2").arg(options.name, options.room));
    auto* outer = new QVBoxLayout(this);
    m_statusLabel = new QLabel(this);
    m_statusLabel->setTextFormat(Qt::PlainText);
    outer->addWidget(m_statusLabel);
    m_grid = new QGridLayout;
    outer->addLayout(m_grid, 1);
    m_localTile = new WallTile(QStringLiteral("%1 (me)").arg(options.name), this);
    // Started by a failed join result or a disconnect, this calls rejoinRoom every 2000 ms. A
    // return of 6 falls back to a full joinRoom with the same options. The timer stops on a result
    // of 0 or 202 and keeps firing on any other.
    m_rejoinTimer = new QTimer(this);
    m_rejoinTimer->setInterval(2000);
    connect(m_rejoinTimer, &QTimer::timeout, this, [this] {
        TyxEngineKit* kit = TyxEngineKit::shareInstance();
        int64_t r = kit->rejoinRoom();
        if (r == 6) r = kit->joinRoom(QString(), m_options.room, m_options.uid, m_options.name, QString());
        printLine(QStringLiteral("{\"op\":\"rejoin\",\"ret\":%1}").arg(r));
        if (r == 0 || r == 202) m_rejoinTimer->stop();
    });
    _relayout();
}

JoinWall::~JoinWall() {
    stop();
}

void JoinWall::_status(const QString& text) {
    m_statusLabel->setText(text);
}

// The engine is created before any handler or module is requested, and the event handler is set
// before joinRoom so it is in place for the join's callbacks. On a creation failure the engine is
// destroyed again if it got that far, and m_started stays false, so stop() does nothing.
bool JoinWall::start(std::string* error) {
    TyxEngineKit* kit = TyxEngineKit::shareInstance();
    int64_t r = kit->create(QStringLiteral("tyx-videowall"));
    if (r != 0) {
        *error = "engine creation failed: " + std::to_string(r);
        if (kit->engineCreated()) kit->destroy();
        return false;
    }
    // From here on stop(), also from the destructor, leaves and destroys the engine, even when the
    // join below fails and start returns false.
    m_started = true;
    auto delegates = std::make_shared<Delegates>();
    delegates->engine = std::make_shared<EngineDelegate>(this);
    delegates->share = std::make_shared<ShareDelegate>(this);
    m_delegates = delegates;
    kit->setEngineHandler(delegates->engine);
    std::shared_ptr<TyxKitModule> module;
    // The screen-share module is optional: if interface 4 fails or does not cast, m_share stays
    // empty and shareStarted ignores every share.
    if (kit->interface(4, &module) == 0) m_share = std::dynamic_pointer_cast<TyxScreenShareObj>(module);
    if (m_share) m_share->setEventHandler(delegates->share);
    // With a numberBase of 0 or more, frame numbers start at numberBase on the camera behind the
    // default video source. If that lookup fails or gives an empty id, the first listed device is
    // used instead.
    if (m_options.numberBase >= 0 && kit->interface(2, &module) == 0) {
        if (auto video = std::dynamic_pointer_cast<TyxVideoDeviceManagerObj>(module)) {
            QString id;
            if (video->device(&id, QString::fromUtf8(tyx::kDefaultVideoSource)) != 0 || id.isEmpty()) {
                QString name;
                video->deviceInfo(0, &id, &name);
            }
            ovrtc::testctl::setCameraFrameNumber(id.toUtf8().constData(), uint32_t(m_options.numberBase));
        }
    }
    // joinRoom runs only if the service address was accepted; either failure code is what the join
    // line prints as ret.
    r = kit->setOption(0, QVariant(m_options.service));
    if (r == 0) r = kit->joinRoom(QString(), m_options.room, m_options.uid, m_options.name, QString());
    printLine(QStringLiteral("{\"op\":\"join\",\"ret\":%1,\"who\":%2}").arg(r).arg(jsonText(m_options.name)));
    if (r != 0) {
        *error = "join failed: " + std::to_string(r);
        return false;
    }
    _status(QStringLiteral("joining %1 ...").arg(m_options.room));
    return true;
}

void JoinWall::stop() {
    if (!m_started) return;
    m_started = false;
    m_rejoinTimer->stop();
    TyxEngineKit* kit = TyxEngineKit::shareInstance();
    kit->leaveRoom();
    m_share.reset();
    kit->destroy();
}

void JoinWall::joined(uint32_t uid, int result) {
    printLine(QStringLiteral("{\"ev\":\"joinRoom\",\"uid\":%1,\"result\":%2,\"who\":%3}")
                  .arg(uid)
                  .arg(result)
                  .arg(jsonText(m_options.name)));
    // A nonzero result only prints, sets the status and starts the retry timer; the canvas and
    // publishing wait for a successful join.
    if (result != 0) {
        _status(QStringLiteral("join failed (%1), trying again").arg(result));
        m_rejoinTimer->start();
        return;
    }
    m_selfUid = uid;
    m_rejoinTimer->stop();
    _status(QStringLiteral("%1 in room %2 (uid %3)").arg(m_options.name, m_options.room).arg(uid));
    TyxEngineKit* kit = TyxEngineKit::shareInstance();
    const QString source = QString::fromUtf8(tyx::kDefaultVideoSource);
    // The own camera, shown mirrored (as in a mirror): its canvas goes in before the camera is published,
    // so that the engine feeds it from the first frame on.
    kit->setOption(2, QVariant(1));
    const int64_t c =
        kit->addOrUpdateVideoCanvas(m_localTile->canvas(), uid, kFit, QString::fromUtf8(kBackground), source);
    const int64_t a = kit->startAudio();
    const int64_t v = kit->startVideo(kProfile, source);
    printLine(QStringLiteral("{\"ev\":\"publish\",\"canvas\":%1,\"audio\":%2,\"video\":%3,\"who\":%4}")
                  .arg(c)
                  .arg(a)
                  .arg(v)
                  .arg(jsonText(m_options.name)));
    // Should this program share its screen, its own windows stay out of the picture.
    if (m_share) m_share->updateExcludeShareFilter();
}

// operator[] creates the entry for a new user. The name ends up on the captions whether it arrives
// before or after that user's video starts.
void JoinWall::userJoined(uint32_t uid, const QString& name) {
    Remote& remote = m_remotes[uid];
    remote.name = name;
    for (auto& [source, tile] : remote.tiles) tile->setCaption(QStringLiteral("%1 (%2)").arg(name).arg(uid));
}

void JoinWall::userLeft(uint32_t uid) {
    auto it = m_remotes.find(uid);
    if (it == m_remotes.end()) return;
    std::vector<QString> sources;
    // The source ids are copied first because _dropRemoteTile erases from this same tiles map,
    // which would invalidate the loop's iterators.
    for (auto& [source, tile] : it->second.tiles) sources.push_back(source);
    for (const QString& s : sources) _dropRemoteTile(uid, s);
    m_remotes.erase(uid);
    // A screen share shown for this user is torn down along with the user's camera tiles.
    if (m_shareTile && m_shareUid == uid) shareStopped(uid);
    _relayout();
}

// A repeated start for a source that already has a tile is ignored. The tile is created and laid
// out before subscribing and attaching its canvas. The caption for user Bo with uid 7 is "Bo (7)",
// or " (7)" while no name is known.
void JoinWall::videoStarted(uint32_t uid, const QString& sourceId) {
    Remote& remote = m_remotes[uid];
    if (remote.tiles.count(sourceId)) return;
    auto* tile = new WallTile(QStringLiteral("%1 (%2)").arg(remote.name).arg(uid), this);
    remote.tiles[sourceId] = tile;
    _relayout();
    TyxEngineKit* kit = TyxEngineKit::shareInstance();
    const int64_t s = kit->subscribeVideo(uid, kProfile, sourceId);
    const int64_t c =
        kit->addOrUpdateVideoCanvas(tile->canvas(), uid, kFit, QString::fromUtf8(kBackground), sourceId);
    printLine(
        QStringLiteral("{\"ev\":\"userVideoStart\",\"uid\":%1,\"subscribe\":%2,\"canvas\":%3,\"who\":%4}")
            .arg(uid)
            .arg(s)
            .arg(c)
            .arg(jsonText(m_options.name)));
}

// The canvas is removed from the engine and the source unsubscribed while the tile widget still
// exists; only then is the tile deleted. Erasing the size makes a later start of the same source
// print firstVideoFrame again. Unknown uids or sources do nothing, and callers relayout
// afterwards.
void JoinWall::_dropRemoteTile(uint32_t uid, const QString& sourceId) {
    auto it = m_remotes.find(uid);
    if (it == m_remotes.end()) return;
    auto t = it->second.tiles.find(sourceId);
    if (t == it->second.tiles.end()) return;
    TyxEngineKit* kit = TyxEngineKit::shareInstance();
    kit->removeVideoCanvas(t->second->canvas());
    kit->unsubscribeVideo(uid, sourceId);
    delete t->second;
    it->second.tiles.erase(t);
    it->second.sizes.erase(sourceId);
}

void JoinWall::videoStopped(uint32_t uid, const QString& sourceId) {
    _dropRemoteTile(uid, sourceId);
    _relayout();
}

void JoinWall::audioStarted(uint32_t uid) {
    TyxEngineKit::shareInstance()->subscribeAudio(uid);
}

// Sizes for sources without a tile are dropped. Only the first size per source prints
// firstVideoFrame; later changes just update the size that remoteShown reports.
void JoinWall::videoSize(uint32_t uid, const QString& sourceId, int width, int height) {
    auto it = m_remotes.find(uid);
    if (it == m_remotes.end() || !it->second.tiles.count(sourceId)) return;
    const bool first = !it->second.sizes.count(sourceId);
    it->second.sizes[sourceId] = {width, height};
    if (first)
        printLine(
            QStringLiteral("{\"ev\":\"firstVideoFrame\",\"uid\":%1,\"width\":%2,\"height\":%3,\"who\":%4}")
                .arg(uid)
                .arg(width)
                .arg(height)
                .arg(jsonText(m_options.name)));
}

void JoinWall::disconnected(int reason) {
    printLine(QStringLiteral("{\"ev\":\"disconnect\",\"reason\":%1,\"who\":%2}")
                  .arg(reason)
                  .arg(jsonText(m_options.name)));
    // The facade has already let go of every canvas; the tiles go too and come back with the rejoin.
    for (auto& [uid, remote] : m_remotes)
        for (auto& [source, tile] : remote.tiles) delete tile;
    m_remotes.clear();
    // The share tile is deleted without removeCanvas, like the remote tiles above.
    if (m_shareTile) {
        delete m_shareTile;
        m_shareTile = nullptr;
        m_shareWidth = m_shareHeight = 0;
    }
    m_selfUid = 0;
    _status(QStringLiteral("disconnected (%1), rejoining").arg(reason));
    _relayout();
    m_rejoinTimer->start();
}

// At most one share is shown: a start while a share tile exists, or without a share module, is
// ignored. The caption's name is empty if the user is not yet known.
void JoinWall::shareStarted(uint32_t uid) {
    if (!m_share || m_shareTile) return;
    m_shareUid = uid;
    QString name = m_remotes.count(uid) ? m_remotes[uid].name : QString();
    m_shareTile = new WallTile(QStringLiteral("screen of %1 (%2)").arg(name).arg(uid), this);
    _relayout();
    const int64_t s = m_share->subscribeScreenShare(uid, 3);
    const int64_t c =
        m_share->addOrUpdateVideoCanvas(m_shareTile->canvas(), uid, kFit, QString::fromUtf8(kBackground));
    printLine(
        QStringLiteral("{\"ev\":\"screenShareStart\",\"uid\":%1,\"subscribe\":%2,\"canvas\":%3,\"who\":%4}")
            .arg(uid)
            .arg(s)
            .arg(c)
            .arg(jsonText(m_options.name)));
}

void JoinWall::shareStopped(uint32_t uid) {
    // Only the uid whose share is shown can stop it. Zeroing the size makes shareShown and
    // shareStarting report no share.
    if (!m_shareTile || uid != m_shareUid) return;
    if (m_share) {
        m_share->removeCanvas(m_shareTile->canvas());
        m_share->unsubscribeScreenShare(uid);
    }
    delete m_shareTile;
    m_shareTile = nullptr;
    m_shareWidth = m_shareHeight = 0;
    _relayout();
}

void JoinWall::localSize(int width, int height) {
    m_localWidth = width;
    m_localHeight = height;
}

// The own camera counts as shown only once the engine has a render view for the local canvas and a
// positive frame size has arrived. The rect is that view's position and size in this window's
// coordinates.
bool JoinWall::localShown(Shown* out) const {
    QWidget* view = TyxEngineKit::shareInstance()->renderViewOf(m_localTile->canvas());
    if (!view || m_localWidth <= 0 || m_localHeight <= 0) return false;
    *out = {m_selfUid, QRect(view->mapTo(this, QPoint(0, 0)), view->size()), m_localWidth, m_localHeight};
    return true;
}

void JoinWall::shareSize(uint32_t uid, int width, int height) {
    if (!m_shareTile || uid != m_shareUid) return;
    m_shareWidth = width;
    m_shareHeight = height;
}

bool JoinWall::shareShown(Shown* out) const {
    if (!m_shareTile || m_shareWidth <= 0 || m_shareHeight <= 0) return false;
    // The share's video view is the one child the share object placed in the tile's canvas.
    const auto views = m_shareTile->canvas()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (views.isEmpty()) return false;
    QWidget* view = views.front();
    *out = {m_shareUid, QRect(view->mapTo(this, QPoint(0, 0)), view->size()), m_shareWidth, m_shareHeight};
    return true;
}

// Rebuilds the grid from scratch with the local tile first, then the remote tiles in uid order
// and, within a user, in source-id order. One tile gets 1 column, two to four get 2, and five or
// more get 3. The share tile is not counted; it spans all columns below the last tile.
void JoinWall::_relayout() {
    while (m_grid->count() > 0) delete m_grid->takeAt(0);
    std::vector<QWidget*> tiles{m_localTile};
    for (auto& [uid, remote] : m_remotes)
        for (auto& [source, tile] : remote.tiles) tiles.push_back(tile);
    const int columns = tiles.size() <= 1 ? 1 : tiles.size() <= 4 ? 2 : 3;
    int row = 0, column = 0;
    for (QWidget* t : tiles) {
        m_grid->addWidget(t, row, column);
        if (++column == columns) column = 0, ++row;
    }
    // With five tiles in three columns, row 0 is full and row 1 has two, leaving column at 2, so
    // the share goes to row 2. With four tiles in two columns the column wraps to 0 at row 2,
    // which is already free.
    if (m_shareTile) m_grid->addWidget(m_shareTile, column == 0 ? row : row + 1, 0, 1, columns);
}

// Only tiles with both a stored frame size and a render view are listed, so the result can be
// shorter than the number of tiles.
std::vector<JoinWall::Shown> JoinWall::remoteShown() const {
    std::vector<Shown> out;
    TyxEngineKit* kit = TyxEngineKit::shareInstance();
    for (auto& [uid, remote] : m_remotes) {
        for (auto& [source, tile] : remote.tiles) {
            auto size = remote.sizes.find(source);
            QWidget* view = kit->renderViewOf(tile->canvas());
            if (size == remote.sizes.end() || !view) continue;
            out.push_back({uid, QRect(view->mapTo(this, QPoint(0, 0)), view->size()), size->second.first,
                           size->second.second});
        }
    }
    return out;
}

}  // namespace tyxwall
