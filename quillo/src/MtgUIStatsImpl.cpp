/*
 * Connects the statistics core to the rest of the application. A forwarding observer passes the
 * engine's reports to MtgUIStatsCore, and hooks give the core the local user, tips, logging and a
 * way to redraw; the meeting events pass straight through. Screen-share start and stop
 * notifications become subscribe and unsubscribe calls for the "screen-default" source. Building
 * the report also hands the toolbar summaries to _statsStreamsMacClosure, and the text goes to
 * MtgUIStatsReportView inside a scroll area that setStatsView places in a host widget. The
 * destructor cuts the observer off from the core, because the observer is shared and can outlive
 * the module.
 */
#include "MtgUIStatsImpl.h"
#include "QuilloViewExtensions.h"

#include <QMetaType>
#include <QScrollArea>

#include "LocalizedString.h"
#include "MtgEngineKit.h"
#include "MtgEngineMediaStats.h"
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "NotificationCenter.h"

// Each of the thirteen overrides forwards its report to the core by reference. A null report is
// dropped, and so is every report that arrives once the destructor has set core to null.
class MtgUIStatsImpl::Observer : public MtgEngineMediaStatsObserver {
public:
    explicit Observer(MtgUIStatsCore* core) : core(core) {}
    MtgUIStatsCore* core;  // cleared when the module goes

    void onVideoSendStats(std::shared_ptr<MtgEngineVideoSendStats> s) override { if (core && s) core->onVideoSendStats(*s); }
    void onVideoRecvStats(std::shared_ptr<MtgEngineVideoRecvStats> s) override { if (core && s) core->onVideoRecvStats(*s); }
    void onVideoSendBweStats(std::shared_ptr<MtgEngineVideoSendBweStats> s) override {
        if (core && s) core->onVideoSendBweStats(*s);
    }
    void onVideoRecvBweStats(std::shared_ptr<MtgEngineVideoRecvBweStats> s) override {
        if (core && s) core->onVideoRecvBweStats(*s);
    }
    void onAudioSendStats(std::shared_ptr<MtgEngineAudioSendStats> s) override { if (core && s) core->onAudioSendStats(*s); }
    void onAudioRecvStats(std::shared_ptr<MtgEngineAudioRecvStats> s) override { if (core && s) core->onAudioRecvStats(*s); }
    void onScreenShareSendStats(std::shared_ptr<MtgEngineVideoSendStats> s) override {
        if (core && s) core->onScreenShareSendStats(*s);
    }
    void onScreenShareRecvStats(std::shared_ptr<MtgEngineVideoRecvStats> s) override {
        if (core && s) core->onScreenShareRecvStats(*s);
    }
    void onScreenShareSendBweStats(std::shared_ptr<MtgEngineVideoSendBweStats> s) override {
        if (core && s) core->onScreenShareSendBweStats(*s);
    }
    void onScreenShareRecvBweStats(std::shared_ptr<MtgEngineVideoRecvBweStats> s) override {
        if (core && s) core->onScreenShareRecvBweStats(*s);
    }
    void onOtherDataSendStats(std::shared_ptr<MtgEngineOtherDataSendStats> s) override {
        if (core && s) core->onOtherDataSendStats(*s);
    }
    void onOtherDataRecvStats(std::shared_ptr<MtgEngineOtherDataRecvStats> s) override {
        if (core && s) core->onOtherDataRecvStats(*s);
    }
    void onSystemStats(std::shared_ptr<MtgEngineSystemStats> s) override { if (core && s) core->onSystemStats(*s); }
};

namespace {

// The report's scroll view, its insets settable.
class StatsScrollView : public QScrollArea {
public:
    using QScrollArea::setViewportMargins;
};

// The sharer's uid of a share event: 0 when missing or not an integer.
qint64 sharerUid(const MtgNotification& note) {
    // A missing key gives an invalid QVariant, whose type id falls to the default branch. So do
    // strings and floating values, even ones such as "5" that would convert, so only integer-typed
    // values give a uid.
    const QVariant v = note.userInfo.value(QStringLiteral("uid"));
    switch (v.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            return v.toLongLong();
        default:
            return 0;
    }
}

}  // namespace

namespace {

// Both user hooks read _selfUser on each call rather than once, so they follow the local user
// across meetings. Without one, selfUid answers 0 and selfStatus answers nothing.
MtgUIStatsCore::Hooks statsHooks(std::function<void()> showText) {
    MtgUIStatsCore::Hooks hooks;
    hooks.selfUid = [] {
        const auto& self = MtgEngineMgr::shared()._selfUser;
        return self ? self->uid : qint64(0);
    };
    hooks.selfStatus = []() -> std::optional<qint64> {
        const auto& self = MtgEngineMgr::shared()._selfUser;
        if (!self) return std::nullopt;
        return qint64(self->status);
    };
    hooks.showTip = [](const char* key, double seconds) {
        MtgUITipManager::shared().showTip(localizedString(key), TipImageType::lose, TipOrigin::top, seconds);
    };
    hooks.logInfo = [](const QString& line) { MtgLogLocal::info(line); };
    hooks.showText = std::move(showText);
    return hooks;
}

}  // namespace

// The showText hook captures this and reaches p_showText. Because p_setReport checks m_statsView,
// a call before the view exists only rebuilds the report.
MtgUIStatsImpl::MtgUIStatsImpl() : m_core(statsHooks([this] { p_showText(); })) {

    m_statsView = new MtgUIStatsReportView;
    m_statsView->setObjectName("statsView");
    m_scrollView = new StatsScrollView;
    m_scrollView->setObjectName("scrollView");
    // The scroll area takes the report view as its child, so deleting the scroll area also deletes
    // the view.
    m_scrollView->setWidget(m_statsView);
    statsView = m_statsView.data();

    auto& bus = NotificationCenter::defaultCenter();
    bus.observe(this, QStringLiteral("onScreenShareStart"), [this](const MtgNotification& note) {
        onSubscribeStream(sharerUid(note), QStringLiteral("screen-default"), 1);
    });
    bus.observe(this, QStringLiteral("onScreenShareStop"), [this](const MtgNotification& note) {
        onUnsubscribeStream(sharerUid(note), QStringLiteral("screen-default"), 1);
    });
    systemStats = m_core.systemStats;
    // The observer is created last and points at m_core, which lives exactly as long as this
    // module. It is registered with the engine only on a successful join.
    m_observer = std::make_shared<Observer>(&m_core);
}

MtgUIStatsImpl::~MtgUIStatsImpl() {
    // Unregistering first keeps the notification lambdas, which capture this, from running on a
    // half-destroyed module.
    NotificationCenter::defaultCenter().unregister(this);
    // Others may still hold the shared observer; with core null, its later reports are ignored
    // instead of reaching a destroyed core.
    m_observer->core = nullptr;
    _statsStreamsMacClosure = nullptr;
    // The scroll view may sit in the network information window: it goes with this module, not with it.
    delete m_scrollView.data();
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

std::shared_ptr<MtgEngineMediaStatsObserver> MtgUIStatsImpl::statsObserver() const { return m_observer; }

void MtgUIStatsImpl::onJoinMeeting(qint64 uid, const QString& displayName, qint64 result) {
    // A failed join neither registers the observer nor reaches the core, so the core's own result
    // check never sees a nonzero value here.
    if (result != 0) return;
    MtgEngineKit::shareInstance()->setStatsObserver(m_observer);
    m_core.onJoinMeeting(uid, displayName, result);
}

void MtgUIStatsImpl::onLeaveMeeting(qint64 result) {
    // The closure is dropped and isStart cleared only when the core reports that it emptied its
    // lists.
    if (!m_core.onLeaveMeeting(result)) return;
    _statsStreamsMacClosure = nullptr;
    isStart = false;
}

void MtgUIStatsImpl::onDisconnect() {
    m_core.onDisconnect();
    _statsStreamsMacClosure = nullptr;
}

void MtgUIStatsImpl::onUserJoin(qint64 uid, const QString& displayName) { m_core.onUserJoin(uid, displayName); }
void MtgUIStatsImpl::onUserLeave(qint64 uid) { m_core.onUserLeave(uid); }
void MtgUIStatsImpl::onLocalAudioStatus(qint64 status) { m_core.onLocalAudioStatus(status); }
void MtgUIStatsImpl::onRemoteAudioStatus(qint64 uid, qint64 status) { m_core.onRemoteAudioStatus(uid, status); }
void MtgUIStatsImpl::onLocalVideoStatus(const QString& sourceID, qint64 status) {
    m_core.onLocalVideoStatus(sourceID, status);
}
void MtgUIStatsImpl::onRemoteVideoStatus(qint64 uid, const QString& sourceID, qint64 status) {
    m_core.onRemoteVideoStatus(uid, sourceID, status);
}
void MtgUIStatsImpl::onSubscribeStream(qint64 uid, const QString& sourceID, qint64 dataType) {
    m_core.onSubscribeStream(uid, sourceID, dataType);
}
void MtgUIStatsImpl::onUnsubscribeStream(qint64 uid, const QString& sourceID, qint64 dataType) {
    m_core.onUnsubscribeStream(uid, sourceID, dataType);
}

QString MtgUIStatsImpl::buildStatsReport() {
    // The core answers a reference to its lagerText; copying it keeps the returned report fixed
    // even if the closure below triggers another build.
    const QString report = m_core.buildStatsReport();
    if (_statsStreamsMacClosure) {
        // A copy: the closure may replace itself.
        auto closure = _statsStreamsMacClosure;
        // The four texts are the summaries of the report just built: sent total, received total,
        // CPU usage and memory load.
        closure(m_core.sentSummary(), m_core.recvSummary(), m_core.systemStats->totalCpuUsage,
                m_core.systemStats->memoryLoad);
    }
    return report;
}

void MtgUIStatsImpl::p_showText() {
    p_setReport(buildStatsReport());
}

void MtgUIStatsImpl::p_setReport(const QString& text) {
    // The view repaints only the lines that changed, and waits while it is hidden or minimised.
    if (m_statsView) m_statsView->setReport(text);
}

void MtgUIStatsImpl::setStatsView(QWidget* view) {
    // Nothing changes unless there is a host and both widgets still exist. Calling it again moves
    // the scroll area to the new host.
    if (!view || !m_scrollView || !m_statsView) return;
    m_scrollView->setParent(view);
    QFont font = m_statsView->font();
    font.setPixelSize(systemFontPixels(15));
    m_statsView->setFont(font);
    // The area starts 20 pixels below the host's top, takes the host's full size, and keeps
    // 10-pixel side insets and a 25-pixel bottom inset around the text.
    m_scrollView->setGeometry(0, 20, view->width(), view->height());
    m_scrollView->setWidgetResizable(true);
    m_scrollView->setFrameShape(QFrame::NoFrame);
    static_cast<StatsScrollView*>(m_scrollView.data())->setViewportMargins(10, 0, 10, 25);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scrollView->setAttribute(Qt::WA_TranslucentBackground);
    m_scrollView->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    m_scrollView->viewport()->setAutoFillBackground(false);
    m_scrollView->show();
    // Shows the last built report at once, without rebuilding, so the view is filled before the
    // next statistics round.
    p_setReport(m_core.lagerText);
}
