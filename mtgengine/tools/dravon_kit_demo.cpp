// dravon_kit_demo: a small Qt window over the meeting engine's object interface. It creates MtgEngineKit,
// joins a meeting of the devserver through the meeting service, shows the local camera's preview and a
// canvas for every remote participant, lists the devices and prints every delegate event on stdout.
//
//   dravon_kit_demo --server http://127.0.0.1:PORT (--meeting ID | --create TOPIC) [--name Ann] [--user ann]
//                   [--app-key KEY] [--screenshot FILE --quit-after MS]
//                   [--whiteboard NAME] [--share] [--record PROFILE] [--live PROFILE]
//
// Ctrl-C (SIGINT) and SIGTERM make it leave the meeting, then quit.
//
// With --create the demo first creates the meeting through the service, then joins it. Once the meeting is
// ready, --whiteboard adds a whiteboard and shows it on a canvas with its annotation view, --share shares
// the screen (the demo's own windows excluded), --record starts a server recording and --live a live
// broadcast with the given profile text (JSON). Shared screens of others get a canvas of their own. The
// feature kits' events are printed like the engine's.
//
// Runs under Xvfb (or QT_QPA_PLATFORM=offscreen). With --screenshot the window is grabbed into FILE just
// before the program ends after --quit-after milliseconds.
//
// The control and classroom kits' events are printed too; stdin takes the control commands listed in
// DravonKitDemoControl.h (host UID, mute UID, lock, chat N, ...) and "shot FILE": the window is grabbed into
// FILE now ("shot FILE saved" or "failed"), followed by one line "share canvas UID X Y W H" for each shown
// share, its canvas in the grab's coordinates.
#include <QApplication>
#include <QCommandLineParser>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "DravonKitDemoControl.h"
#include "MtgEngineKit.h"
#include "MtgLogClasses.h"

namespace {

// SIGINT and SIGTERM end the demo the way its own end does, through the event loop, so that it leaves its
// meeting first (the others see a normal leave). A second signal ends it at once.
int g_signalPipe[2] = {-1, -1};

// Runs inside the signal handler, so it only resets the signal to its default action and writes
// one byte to the pipe. Both are plain system calls. Because the action is reset, a second SIGINT
// or SIGTERM takes the default path and ends the process at once, without waiting for the event
// loop.
void onQuitSignal(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    const char c = static_cast<char>(sig);
    (void)!write(g_signalPipe[1], &c, 1);
}

// The handler writes to the pipe and the event loop reads it, so quit runs on the GUI thread and
// never inside the handler. If pipe2 fails, nothing is installed and both signals keep their
// default action. Signals that arrive before main reaches this call also take the default action.
void quitOnSignals(std::function<void()> quit) {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // The notifier is parented to qApp, so it lives as long as the application. It fires whenever
    // the read end of the pipe has data.
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [notifier, quit] {
        char c = 0;
        // The read end is non-blocking, so this loop empties the pipe and stops when read returns
        // -1 or 0. Several signals that arrive together therefore lead to one quit.
        while (read(g_signalPipe[0], &c, 1) > 0) {
        }
        // Disabling the notifier makes quit run at most once. A later byte would not trigger it
        // again.
        notifier->setEnabled(false);
        quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    // With SA_RESTART, a system call that the signal interrupts is restarted instead of failing
    // with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// Each line is flushed as it is written, so a program reading stdout through a pipe sees every
// event as soon as it happens.
void out(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// A null QString prints as "nil". An empty but non-null string prints as nothing, so the two stay
// distinguishable in the output.
QString q(const QString& s) {
    return s.isNull() ? QStringLiteral("nil") : s;
}

class Window;

// Prints every event; adds and removes remote canvases through the window.
class Printer : public MtgEngineEvHandlerDelegete {
public:
    // The window pointer is not owned. The window in main outlives the printer's use, because the
    // engine is destroyed before main returns.
    explicit Printer(Window* w) : m_window(w) {}
    void onCreateMeeting(quint64 id, qint64 r) override {
        out(QString("onCreateMeeting %1 %2").arg(id).arg(r));
        // The join is chained only on success (r == 0) and only when main set joinAfterCreate,
        // which it does for --create alone.
        if (r == 0 && joinAfterCreate) joinAfterCreate(id);
    }
    // Filled by main before createMeeting is called, so the callback is in place when
    // onCreateMeeting arrives.
    std::function<void(quint64)> joinAfterCreate;
    void onCloseMeeting(qint64 reason) override { out(QString("onCloseMeeting %1").arg(reason)); }
    void onJoinMeeting(qint64 uid, quint8 ct, const QString& dn, const QString& un, quint8 ut,
                       qint64 r) override;
    void onMeetingReady() override {
        out("onMeetingReady");
        if (afterReady) afterReady();
    }
    // Set by main to start the requested features. An empty function means nothing runs on ready.
    std::function<void()> afterReady;
    void onLeaveMeeting(qint64 reason) override { out(QString("onLeaveMeeting %1").arg(reason)); }
    void onUserJoin(qint64 uid, quint8 ct, const QString& dn, const QString& un, quint8 ut) override;
    void onUserLeave(qint64 uid, qint64 cause) override;
    void onModifyVideoSourceName(qint64 uid, const QString& s, const QString& o, const QString& n) override {
        out(QString("onModifyVideoSourceName %1 %2 %3 %4").arg(uid).arg(q(s), q(o), q(n)));
    }
    void onLocalModifyVideoSourceName(const QString& s, const QString& o, const QString& n) override {
        out(QString("onLocalModifyVideoSourceName %1 %2 %3").arg(q(s), q(o), q(n)));
    }
    void onLocalOpenAudioResult(qint64 r) override { out(QString("onLocalOpenAudioResult %1").arg(r)); }
    void onLocalOpenVideoResult(const QString& s, qint64 r) override {
        out(QString("onLocalOpenVideoResult %1 %2").arg(q(s)).arg(r));
    }
    void onRemoteOpenAudioResult(qint64 uid, qint64 r) override {
        out(QString("onRemoteOpenAudioResult %1 %2").arg(uid).arg(r));
    }
    void onRemoteOpenVideoResult(qint64 uid, const QString& s, qint64 r) override {
        out(QString("onRemoteOpenVideoResult %1 %2 %3").arg(uid).arg(q(s)).arg(r));
    }
    void onLocalAudioStatus(qint64 st) override { out(QString("onLocalAudioStatus %1").arg(st)); }
    void onLocalVideoStatus(const QString& s, qint64 st) override {
        out(QString("onLocalVideoStatus %1 %2").arg(q(s)).arg(st));
    }
    void onRemoteAudioStatus(qint64 uid, qint64 st) override {
        out(QString("onRemoteAudioStatus %1 %2").arg(uid).arg(st));
    }
    void onRemoteVideoStatus(qint64 uid, const QString& s, qint64 st, qint64 c) override;
    void onFirstVideoFrame(const QString& s, qint64 w, qint64 h, qint64 r) override {
        out(QString("onFirstVideoFrame %1 %2 %3 %4").arg(q(s)).arg(w).arg(h).arg(r));
    }
    void onVideoSizeChanged(const QString& s, qint64 w, qint64 h, qint64 r) override {
        out(QString("onVideoSizeChanged %1 %2 %3 %4").arg(q(s)).arg(w).arg(h).arg(r));
    }
    void onAudioDeviceStateChanged(const QString& d, qint64 t, qint64 st) override {
        out(QString("onAudioDeviceStateChanged %1 %2 %3").arg(q(d)).arg(t).arg(st));
    }
    void onVideoDeviceStateChanged(const QString& d, qint64 t, qint64 st) override {
        out(QString("onVideoDeviceStateChanged %1 %2 %3").arg(q(d)).arg(t).arg(st));
    }
    void onRecordVolumeIndication(qint64 v) override { out(QString("onRecordVolumeIndication %1").arg(v)); }
    void onPlaybackVolumeIndication(qint64 v) override {
        out(QString("onPlaybackVolumeIndication %1").arg(v));
    }
    void onUserFirstVideoFrame(qint64 uid, const QString& s, qint64 w, qint64 h, qint64 r) override {
        out(QString("onUserFirstVideoFrame %1 %2 %3 %4 %5").arg(uid).arg(q(s)).arg(w).arg(h).arg(r));
    }
    void onUserVideoSizeChanged(qint64 uid, const QString& s, qint64 w, qint64 h, qint64 r) override {
        out(QString("onUserVideoSizeChanged %1 %2 %3 %4 %5").arg(uid).arg(q(s)).arg(w).arg(h).arg(r));
    }
    void onUserAudioVolumeIndication(qint64 uid, qint64 v) override {
        out(QString("onUserAudioVolumeIndication %1 %2").arg(uid).arg(v));
    }
    void onActiveSpeaker(const std::vector<quint32>& uids) override {
        QStringList l;
        for (auto u : uids) l << QString::number(u);
        out("onActiveSpeaker " + l.join(','));
    }
    void onNetworkQuality(qint64 s, qint64 r) override {
        out(QString("onNetworkQualitySend %1 %2").arg(s).arg(r));
    }
    // Engine thread: print only (stdout is locked by stdio).
    void onMessage(qint64 uid, const char*, qint64 len) override {
        // Only the uid and the payload length are printed; the payload bytes are ignored.
        std::fprintf(stdout, "onMessage %lld %lld\n", static_cast<long long>(uid),
                     static_cast<long long>(len));
        std::fflush(stdout);
    }
    void onChat(qint64 s, const QString& sn, qint64 r, const QString& rn, const QString& m,
                qint64 t) override {
        out(QString("onChat %1 %2 %3 %4 %5 %6").arg(s).arg(q(sn)).arg(r).arg(q(rn), q(m)).arg(t));
    }
    void onDisconnect(qint64 reason) override { out(QString("onDisconnect %1").arg(reason)); }
    void onMeetingFailover(qint64 st) override { out(QString("onMeetingFailover %1").arg(st)); }

private:
    Window* m_window;
};

class Window : public QWidget {
public:
    // The layout from top to bottom is: the status label, a grid with the preview and the device
    // list, the row of remote canvases, and the feature area. The last two get stretch 1, so they
    // take the free height.
    Window() {
        setWindowTitle("dravon_kit_demo");
        resize(960, 540);
        auto* layout = new QVBoxLayout(this);
        m_status = new QLabel("starting", this);
        m_status->setTextFormat(Qt::PlainText);
        layout->addWidget(m_status);
        auto* middle = new QGridLayout;
        m_preview = new QWidget(this);
        m_preview->setMinimumSize(320, 180);
        m_preview->setObjectName("preview");
        middle->addWidget(new QLabel("local preview", this), 0, 0);
        middle->addWidget(m_preview, 1, 0);
        m_devices = new QListWidget(this);
        middle->addWidget(new QLabel("devices", this), 0, 1);
        middle->addWidget(m_devices, 1, 1);
        layout->addLayout(middle);
        m_remotes = new QGridLayout;
        layout->addLayout(m_remotes, 1);
        m_features = new QWidget(this);
        m_features->setObjectName("features");
        // Installs the layout that SharePrinter and Features::start reach through area->layout().
        // Without it, those calls would have no layout to add to.
        new QHBoxLayout(m_features);
        layout->addWidget(m_features, 1);
    }
    QWidget* featureArea() { return m_features; }

    QWidget* preview() { return m_preview; }
    QListWidget* devices() { return m_devices; }
    void setStatus(const QString& s) { m_status->setText(s); }

    // A remote camera can be received once it sends (a subscription before that is refused).
    void showRemote(qint64 uid, const QString& sourceId) {
        // Only users that already have a canvas from addRemote are subscribed. The source id is
        // the one the status event reported, not the fixed "video-default".
        if (!m_canvases.count(uid)) return;
        out(QString("subscribeVideo %1 -> %2")
                .arg(uid)
                .arg(MtgEngineKit::shareInstance()->subscribeVideo(uid, 1, sourceId)));
    }
    void addRemote(qint64 uid, const QString& name) {
        // A second join event for the same uid is ignored, so each user gets at most one box.
        if (m_canvases.count(uid)) return;
        auto* box = new QWidget(this);
        auto* v = new QVBoxLayout(box);
        auto* label = new QLabel(name, box);
        label->setTextFormat(Qt::PlainText);  // names come from peers
        auto* canvas = new QWidget(box);
        canvas->setMinimumSize(320, 180);
        v->addWidget(label);
        v->addWidget(canvas, 1);
        // The column is the current number of canvases, so the boxes go into row 0 from left to
        // right. For example, the third user added goes to column 2.
        m_remotes->addWidget(box, 0, int(m_canvases.size()));
        m_canvases[uid] = box;
        auto* kit = MtgEngineKit::shareInstance();
        // The canvas is registered with the engine and subscribed at once, under "video-default".
        // If that subscription is refused because the camera is not sending yet, showRemote tries
        // again when the status event comes.
        out(QString("addOrUpdateVideoCanvas %1 -> %2")
                .arg(uid)
                .arg(kit->addOrUpdateVideoCanvas(canvas, uid, 1, "#000000", "video-default")));
        out(QString("subscribeVideo %1 -> %2").arg(uid).arg(kit->subscribeVideo(uid, 1, "video-default")));
    }
    void removeRemote(qint64 uid) {
        auto it = m_canvases.find(uid);
        if (it == m_canvases.end()) return;
        // The box's QWidget children are the label (index 0) and then the canvas (index 1), in
        // creation order. The layout is not a QWidget, so it is not counted. value(1) gives
        // nullptr if the canvas is missing.
        auto* canvas = it->second->findChildren<QWidget*>().value(1);
        out(QString("removeVideoCanvas %1 -> %2")
                .arg(uid)
                .arg(MtgEngineKit::shareInstance()->removeVideoCanvas(canvas)));
        // The canvas is removed from the engine first, and then the box is deleted. Deleting the
        // box also deletes its label and canvas, so the engine never keeps a pointer to a deleted
        // widget.
        delete it->second;
        m_canvases.erase(it);
    }

private:
    QLabel* m_status;
    QWidget* m_preview;
    QListWidget* m_devices;
    QGridLayout* m_remotes;
    QWidget* m_features;
    std::map<qint64, QWidget*> m_canvases;
};

void Printer::onJoinMeeting(qint64 uid, quint8 ct, const QString& dn, const QString& un, quint8 ut,
                            qint64 r) {
    out(QString("onJoinMeeting %1 %2 %3 %4 %5 %6").arg(uid).arg(ct).arg(q(dn), q(un)).arg(ut).arg(r));
    // Any non-zero result is shown as a failure, and no attempt is made to open the camera or
    // microphone.
    m_window->setStatus(r == 0 ? QString("in the meeting as %1").arg(uid)
                               : QString("join failed: %1").arg(r));
    if (r != 0) return;
    // The camera and the microphone open once their permissions have arrived (the meeting is ready and the
    // broadcast limits let them): tried every second until they are on.
    auto* timer = new QTimer(m_window);
    // The timer is parented to the window, so it is deleted with it. It is never deleted before
    // then, even after it stops.
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        auto* kit = MtgEngineKit::shareInstance();
        // The flags are static: they are shared by every call of this lambda and stay set for the
        // rest of the program.
        static bool video = false, audio = false;
        if (!video) {
            const qint64 v = kit->openVideo(1, "video-default");
            // A result of 0 or 10002 counts as on and is printed once. Any other result is retried
            // silently on the next tick.
            video = v == 0 || v == 10002;
            if (video) out(QString("openVideo -> %1").arg(v));
        }
        if (!audio) {
            const qint64 a = kit->openAudio();
            audio = a == 0 || a == 10002;
            if (audio) out(QString("openAudio -> %1").arg(a));
        }
        // The timer stops only when both the camera and the microphone have counted as on.
        if (video && audio) timer->stop();
    });
    timer->start(1000);
}

void Printer::onRemoteVideoStatus(qint64 uid, const QString& s, qint64 st, qint64 c) {
    out(QString("onRemoteVideoStatus %1 %2 %3 %4").arg(uid).arg(q(s)).arg(st).arg(c));
    // Only a status of 3 leads to a subscription, using the source id from this event.
    if (st == 3) m_window->showRemote(uid, s);
}

void Printer::onUserJoin(qint64 uid, quint8 ct, const QString& dn, const QString& un, quint8 ut) {
    out(QString("onUserJoin %1 %2 %3 %4 %5").arg(uid).arg(ct).arg(q(dn), q(un)).arg(ut));
    // The remote's display name labels its box. The user name is printed only.
    m_window->addRemote(uid, dn);
}

void Printer::onUserLeave(qint64 uid, qint64 cause) {
    out(QString("onUserLeave %1 %2").arg(uid).arg(cause));
    // Does nothing in the window for a uid that never got a canvas.
    m_window->removeRemote(uid);
}

// The feature kits: whiteboard, screen share, server recording and live broadcast.

template <class T>
std::shared_ptr<T> kitObject(int id) {
    // Asks the engine for the object with the given id. dynamic_pointer_cast returns null if there
    // is no object or it has another type, so every caller checks the result.
    std::shared_ptr<MtgKitObject> obj;
    MtgEngineKit::shareInstance()->interface(id, &obj);
    return std::dynamic_pointer_cast<T>(obj);
}

class WhiteboardPrinter : public MtgWhiteBoardEvHandlerDelegate {
public:
    void onWhiteboardAdd(long uid, quint64 id, const QString& name, bool shared) override {
        out(QString("onWhiteboardAdd %1 %2 %3 %4").arg(uid).arg(id).arg(q(name)).arg(shared));
    }
    void onWhiteboardRemove(quint64 id) override { out(QString("onWhiteboardRemove %1").arg(id)); }
    void onStrokeCountChange(quint64 d, quint64 p, long u, long r) override {
        out(QString("onStrokeCountChange %1 %2 %3 %4").arg(d).arg(p).arg(u).arg(r));
    }
    void onMtgSyncInfo(std::shared_ptr<MtgSyncInfo> i) override {
        out(QString("onMtgSyncInfo %1 %2 %3 %4 %5 %6 %7")
                .arg(i->module)
                .arg(i->docID)
                .arg(i->pageID)
                .arg(i->showRc.x())
                .arg(i->showRc.y())
                .arg(i->showRc.width())
                .arg(i->showRc.height()));
    }
};

class SharePrinter : public MtgScreenShareEvHandlerDelegate {
public:
    explicit SharePrinter(QWidget* area) : m_area(area) {}
    void onScreenShareStart(qint64 uid, quint64 t) override {
        out(QString("onScreenShareStart %1 %2").arg(uid).arg(t));
        // The uid is compared as quint32 with selfUid, so the demo's own share gets no canvas. A
        // repeated start for a uid that already has one is also ignored.
        if (quint32(uid) == MtgEngineKit::shareInstance()->selfUid() || m_canvases.count(uid)) return;
        auto share = kitObject<MtgScreenShareObj>(4);
        if (!share) return;
        auto* canvas = new QWidget(m_area);
        // The "share-UID" object name is what the "shot" command looks for. It strips the
        // 6-character prefix to print the uid; for example, "share-42" gives 42.
        canvas->setObjectName(QString("share-%1").arg(uid));
        canvas->setMinimumSize(320, 180);
        m_area->layout()->addWidget(canvas);
        m_canvases[uid] = canvas;
        // The canvas is registered before the subscription, so the first frames of the share have
        // a place to be drawn.
        out(QString("share addOrUpdateVideoCanvas %1 -> %2").arg(uid).arg(share->addOrUpdateVideoCanvas(canvas, uid, 1, "#000000")));
        out(QString("share subscribeScreenShare %1 -> %2").arg(uid).arg(share->subscribeScreenShare(uid, 2)));
    }
    void onScreenShareStop(qint64 uid) override {
        out(QString("onScreenShareStop %1").arg(uid));
        auto it = m_canvases.find(uid);
        auto share = kitObject<MtgScreenShareObj>(4);
        if (it == m_canvases.end() || !share) return;
        // Called only for uids this printer made a canvas for. The canvas is taken out of the
        // share object before the widget is deleted.
        out(QString("share removeCanvas %1 -> %2").arg(uid).arg(share->removeCanvas(it->second)));
        out(QString("share unsubscribeScreenShare %1 -> %2").arg(uid).arg(share->unsubscribeScreenShare(uid)));
        delete it->second;
        m_canvases.erase(it);
    }
    void onFirstVideoFrame(qint64 uid, quint64 w, quint64 h) override {
        out(QString("onScreenShareFirstVideoFrame %1 %2 %3").arg(uid).arg(w).arg(h));
    }
    void onScreenSizeChanged(qint64 uid, quint64 w, quint64 h, qint64 r) override {
        out(QString("onScreenSizeChanged %1 %2 %3 %4").arg(uid).arg(w).arg(h).arg(r));
    }
    void onStartAnnotation(qint64 uid, quint64 id) override { out(QString("onStartAnnotation %1 %2").arg(uid).arg(id)); }
    void onStopAnnotation(qint64 uid, quint64 id) override { out(QString("onStopAnnotation %1 %2").arg(uid).arg(id)); }

private:
    QWidget* m_area;
    std::map<qint64, QWidget*> m_canvases;
};

class RecordPrinter : public MtgSvrRecordEvHandlerDelegate {
public:
    void onSvrRecordStart() override { out("onSvrRecordStart"); }
    void onSvrRecordPause() override { out("onSvrRecordPause"); }
    void onSvrRecordResume() override { out("onSvrRecordResume"); }
    void onSvrRecordStop() override { out("onSvrRecordStop"); }
};

class LivePrinter : public MtgLiveEvHandlerDelegate {
public:
    void onLiveConnecting() override { out("onLiveConnecting"); }
    void onLiveStart() override { out("onLiveStart"); }
    void onLiveStop() override { out("onLiveStop"); }
    void onLiveProfile(const QString& p) override { out("onLiveProfile " + q(p)); }
    void onLiveLayoutType(quint64 t) override { out(QString("onLiveLayoutType %1").arg(t)); }
    void onLiveLayoutInfo(const QString& j) override { out("onLiveLayoutInfo " + q(j)); }
    void onLiveWarning(qint64 c) override { out(QString("onLiveWarning %1").arg(c)); }
};

// What the command line asked for, started once the meeting is ready and stopped at the end.
struct Features {
    // A null string means "not asked for". An empty but non-null value, such as --whiteboard "",
    // still counts as asked for.
    QString whiteboard;
    bool share = false;
    QString record;
    QString live;
    QWidget* area = nullptr;
    // Set only by start. stop uses it to tell whether a whiteboard canvas exists.
    QWidget* wbCanvas = nullptr;
    // The printers are held as shared_ptr because setEventHandler takes them that way. The fields
    // keep them alive for the life of Features.
    std::shared_ptr<WhiteboardPrinter> wbPrinter = std::make_shared<WhiteboardPrinter>();
    std::shared_ptr<SharePrinter> sharePrinter;
    std::shared_ptr<RecordPrinter> recordPrinter = std::make_shared<RecordPrinter>();
    std::shared_ptr<LivePrinter> livePrinter = std::make_shared<LivePrinter>();

    // After create: the delegates.
    void attach() {
        // Needs area, so main must set area before calling attach. Each delegate is set only if
        // the engine provides its object.
        sharePrinter = std::make_shared<SharePrinter>(area);
        if (auto wb = kitObject<MtgWhiteBoardObj>(7)) wb->setEventHandler(wbPrinter);
        if (auto share = kitObject<MtgScreenShareObj>(4)) share->setEventHandler(sharePrinter);
        if (auto rec = kitObject<MtgSvrRecordObj>(3)) rec->setEventHandler(recordPrinter);
        if (auto live = kitObject<MtgLiveObj>(6)) live->setEventHandler(livePrinter);
    }
    void start() {
        // A whiteboard is added only when a name was given and the whiteboard object exists.
        // addWhiteboard writes the new board's id into id, which the next calls use.
        if (auto wb = kitObject<MtgWhiteBoardObj>(7); wb && !whiteboard.isNull()) {
            quint64 id = 0;
            out(QString("whiteboard addWhiteboard -> %1 %2").arg(wb->addWhiteboard(&id, whiteboard, true)).arg(id));
            // The canvas is added to the feature area's layout, then registered with the
            // whiteboard object, then bound to board id with a white background. The annotation
            // view is looked up on that same canvas, so it must come after binding.
            wbCanvas = new QWidget(area);
            wbCanvas->setMinimumSize(320, 180);
            area->layout()->addWidget(wbCanvas);
            out(QString("whiteboard addCanvas -> %1").arg(wb->addCanvas(wbCanvas)));
            out(QString("whiteboard setCanvasWhiteboard -> %1").arg(wb->setCanvasWhiteboard(wbCanvas, id, "#ffffff")));
            if (auto ant = wb->annotationInstance(wbCanvas)) {
                out(QString("annotation setCurType -> %1").arg(ant->setCurType(1)));
                out(QString("annotation setBrushWidth -> %1").arg(ant->setBrushWidth(3)));
            }
            // The sync info names the new board (docID id, page 1) with a 1920x1080 rectangle,
            // module 2. It is printed back by onMtgSyncInfo.
            auto sync = std::make_shared<MtgSyncInfo>();
            sync->module = 2;
            sync->docID = id;
            sync->pageID = 1;
            sync->showRc = QRectF(0, 0, 1920, 1080);
            out(QString("whiteboard setMtgSyncInfo -> %1").arg(wb->setMtgSyncInfo(sync)));
        }
        // The exclude filter is updated before the share starts, so it is in force from the first
        // captured frame.
        if (auto share = kitObject<MtgScreenShareObj>(4); share && this->share) {
            out(QString("share updateExcludeShareFilter -> %1").arg(share->updateExcludeShareFilter()));
            out(QString("share startScreenShare -> %1").arg(share->startScreenShare(15, QRectF(), 2, 1)));
        }
        // The profile text is passed as given; this code does not parse it.
        if (auto rec = kitObject<MtgSvrRecordObj>(3); rec && !record.isNull())
            out(QString("record start -> %1").arg(rec->start(record, 1)));
        if (auto l = kitObject<MtgLiveObj>(6); l && !live.isNull())
            out(QString("live start -> %1").arg(l->start(live)));
    }
    // Each step uses the same condition as start. Because share, record and live depend only on
    // the command line, they are stopped even if the meeting never became ready and start never
    // ran. The whiteboard is stopped only if start made its canvas.
    void stop() {
        if (auto share = kitObject<MtgScreenShareObj>(4); share && this->share)
            out(QString("share stopScreenShare -> %1").arg(share->stopScreenShare()));
        if (auto rec = kitObject<MtgSvrRecordObj>(3); rec && !record.isNull())
            out(QString("record stop -> %1").arg(rec->stop()));
        if (auto l = kitObject<MtgLiveObj>(6); l && !live.isNull()) out(QString("live stop -> %1").arg(l->stop()));
        if (auto wb = kitObject<MtgWhiteBoardObj>(7); wb && wbCanvas) {
            out(QString("whiteboard removeCanvas -> %1").arg(wb->removeCanvas(wbCanvas)));
            // The kit takes the canvas out of its parent: it is ours to delete.
            delete wbCanvas;
            wbCanvas = nullptr;
        }
    }
};

void listDevices(Window& window) {
    auto* kit = MtgEngineKit::shareInstance();
    std::shared_ptr<MtgKitObject> obj;
    kit->interface(1, &obj);
    if (auto audio = std::dynamic_pointer_cast<MtgAudioDeviceManagerObj>(obj)) {
        // Every microphone is listed. Only the first one (i == 0) is made the record device.
        for (int64_t i = 0, n = audio->recordDevicesCount(); i < n; ++i) {
            QString id, name;
            audio->recordDeviceInfo(i, &id, &name);
            window.devices()->addItem("microphone: " + name);
            out("device microphone " + id + " " + name);
            if (i == 0) out(QString("setRecordDevice -> %1").arg(audio->setRecordDevice(id)));
        }
        // Loudspeakers are listed and printed only; no playback device is chosen.
        for (int64_t i = 0, n = audio->playbackDevicesCount(); i < n; ++i) {
            QString id, name;
            audio->playbackDeviceInfo(i, &id, &name);
            window.devices()->addItem("loudspeaker: " + name);
            out("device loudspeaker " + id + " " + name);
        }
    }
    // obj is reused. interface overwrites it with the object for id 2 before the cast.
    kit->interface(2, &obj);
    if (auto video = std::dynamic_pointer_cast<MtgVideoDeviceManagerObj>(obj)) {
        QString first;
        for (int64_t i = 0, n = video->devicesCount(); i < n; ++i) {
            QString id, name;
            video->deviceInfo(quint64(i), &id, &name);
            // first keeps the first non-empty camera id. If there are no cameras, or all ids are
            // empty, there is no preview and no source.
            if (first.isEmpty()) first = id;
            window.devices()->addItem("camera: " + name);
            out("device camera " + id + " " + name);
        }
        if (!first.isEmpty()) {
            // The first camera feeds the meeting's video source.
            out(QString("setDevice -> %1").arg(video->setDevice(first, "video-default", "camera")));
            // Preview starts on the chosen camera and is drawn into the window's preview widget.
            out(QString("startPreview -> %1").arg(video->startPreview(first, 1)));
            out(QString("addOrUpdatePreviewCanvas -> %1")
                    .arg(video->addOrUpdatePreviewCanvas(window.preview(), first, 1, "#000000")));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The arguments as given: QApplication takes Qt's own options out, "--name" among them.
    QStringList given;
    // The copy is taken before QApplication is constructed, because the constructor may change
    // argc and argv.
    for (int i = 0; i < argc; ++i) given << QString::fromLocal8Bit(argv[i]);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"server", "meeting service address", "url"});
    parser.addOption({"meeting", "meeting id", "id"});
    parser.addOption({"create", "create a meeting with this topic and join it", "topic"});
    parser.addOption({"name", "display name", "name", "Kit demo"});
    parser.addOption({"user", "user name", "user", "kitdemo"});
    parser.addOption({"app-key", "application key", "key", "dravon-kit-demo"});
    parser.addOption({"screenshot", "grab the window into this file before quitting", "file"});
    parser.addOption({"quit-after", "end after this many milliseconds", "ms"});
    parser.addOption({"whiteboard", "add a whiteboard with this name once ready", "name"});
    parser.addOption({"share", "share the screen once ready"});
    parser.addOption({"record", "start a server recording with this profile (JSON) once ready", "profile"});
    parser.addOption({"live", "start a live broadcast with this profile (JSON) once ready", "profile"});
    // If parsing the full list fails, process() parses again. On error it prints the message and
    // exits.
    if (!parser.parse(given)) parser.process(app);
    if (parser.isSet("help")) parser.showHelp();
    // isSet("meeting") == isSet("create") is true when both are given or neither is, so exactly
    // one of them must be present. Both mistakes, and a missing --server, exit with code 2.
    if (!parser.isSet("server") || parser.isSet("meeting") == parser.isSet("create")) {
        std::fprintf(
            stderr,
            "usage: dravon_kit_demo --server URL (--meeting ID | --create TOPIC) [--name N] [--user U]\n");
        return 2;
    }
    bool ok = parser.isSet("create");
    // With --create, ok is already true and meetingId is 0. Otherwise toLongLong decides:
    // "--meeting abc" makes ok false, and "--meeting -5" passes the parse but fails the sign
    // check. Both exit with 2.
    const qint64 meetingId = ok ? 0 : parser.value("meeting").toLongLong(&ok);
    if (!ok || meetingId < 0) {
        std::fprintf(stderr, "dravon_kit_demo: --meeting wants a positive number\n");
        return 2;
    }

    Window window;
    window.show();
    auto* kit = MtgEngineKit::shareInstance();
    out("version " + kit->version());
    // The engine is created before the handler is set and before any kitObject lookup, because
    // those work on the created engine.
    out(QString("create -> %1").arg(kit->create(parser.value("app-key"))));
    auto printer = std::make_shared<Printer>(&window);
    kit->setEngineHandler(printer);
    kitdemo::ControlCommands commands;
    // Handles only the two-word "shot FILE" command and returns true. Any other word list returns
    // false, and this lambda does nothing with it.
    commands.more = [&window](const QStringList& words) {
        if (words.size() != 2 || words[0] != "shot") return false;
        const bool saved = window.grab().save(words[1]);
        out(QString("shot %1 %2").arg(words[1], saved ? "saved" : "failed"));
        // Only visible widgets named "share-..." are reported. The position is mapped into window
        // coordinates, which match the grabbed image.
        for (QWidget* canvas : window.findChildren<QWidget*>()) {
            if (!canvas->objectName().startsWith("share-") || !canvas->isVisible()) continue;
            const QPoint at = canvas->mapTo(&window, QPoint(0, 0));
            out(QString("share canvas %1 %2 %3 %4 %5")
                    .arg(canvas->objectName().mid(6))
                    .arg(at.x())
                    .arg(at.y())
                    .arg(canvas->width())
                    .arg(canvas->height()));
        }
        return true;
    };
    commands.start();
    Features features;
    // area must be set before attach, which builds the SharePrinter on it.
    features.area = window.featureArea();
    if (parser.isSet("whiteboard")) features.whiteboard = parser.value("whiteboard");
    features.share = parser.isSet("share");
    if (parser.isSet("record")) features.record = parser.value("record");
    if (parser.isSet("live")) features.live = parser.value("live");
    features.attach();
    // Set before any join, so the ready event always finds it. features lives in main until after
    // app.exec returns.
    printer->afterReady = [&features] { features.start(); };
    // The server address is set before any join or createMeeting call, which need it.
    out(QString("setOption 0 -> %1").arg(kit->setOption(0, parser.value("server"))));
    listDevices(window);
    // Captures main's locals by reference. It is stored in the printer for --create and called
    // from the event loop while those locals still exist.
    auto join = [&](quint64 id) {
        MtgLogLocal::info("[app],dravon_kit_demo joins meeting " + QString::number(id));
        out(QString("joinMeeting -> %1")
                .arg(kit->joinMeeting(QString(), qint64(id), 0, parser.value("name"), parser.value("user"),
                                      QString())));
    };
    if (parser.isSet("create")) {
        // The join waits for a successful onCreateMeeting, which passes in the new meeting's id.
        printer->joinAfterCreate = join;
        out(QString("createMeeting -> %1")
                .arg(kit->createMeeting(parser.value("create"), parser.value("name"), parser.value("user"),
                                        QString())));
    } else {
        join(quint64(meetingId));
    }

    // Installed after the join has been requested. The lambda only leaves the event loop; the
    // leave itself happens after exec returns.
    quitOnSignals([&app] {
        out("signal: leaving");
        app.quit();
    });
    if (parser.isSet("quit-after")) {
        // A value that is not a number gives 0, so the timer fires on the first pass of the event
        // loop.
        const int ms = parser.value("quit-after").toInt();
        QTimer::singleShot(ms, &app, [&] {
            // The screenshot is taken only here, just before quitting, and only when --quit-after
            // is given too.
            if (parser.isSet("screenshot")) {
                const bool saved = window.grab().save(parser.value("screenshot"));
                out(QString("screenshot %1 %2")
                        .arg(parser.value("screenshot"))
                        .arg(saved ? "saved" : "failed"));
            }
            app.quit();
        });
    }
    const int code = app.exec();
    // Every way out, whether a signal, --quit-after or the engine, returns from exec to here. So
    // the features are stopped, then the meeting is left, then the engine is destroyed, always in
    // that order.
    features.stop();
    out(QString("leaveMeeting -> %1").arg(kit->leaveMeeting()));
    out(QString("destroy -> %1").arg(kit->destroy()));
    // Let the second half of the teardown run.
    QCoreApplication::processEvents();
    return code;
}
