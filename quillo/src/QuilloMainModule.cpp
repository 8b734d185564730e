/*
 * Builds the meeting UI's hub module, joins a meeting through the engine and passes the meeting's
 * life-cycle events on to the feature modules. create() puts the module in a shared_ptr and then
 * runs p_init, which registers the module as engine and control handler, takes nine modules from
 * the current factory and adds bus observers that hold only a weak pointer. joinMeeting parses the
 * token's meeting data, titles the window, wires the modules to the content view and asks the
 * engine to join. The engine's replies come back through the join, ready, leave, close, disconnect
 * and failover handlers; each one except failover also reports to the delegate.
 */
#include "QuilloMainModule.h"

#include "LocalizedString.h"
#include "MtgEngineKit.h"
#include "MtgEngineMgr.h"
#include "MtgLiveMgr.h"
#include "MtgLogClasses.h"
#include "MtgUIEventNames.h"
#include "QuilloKit.h"
#include "ui/mainUI/MeetingWindowController.h"
#include "ui/meetinginfo/MeetingInfoModel.h"

namespace {
// The main module that registered the store's observers last: only it takes them away again, so an earlier
// module that goes after a newer one was made (a replaced module, a meeting whose window was still closing)
// leaves the newer one's registrations alone.
const QuilloMainModule* g_storeObserversOwner = nullptr;

// The live kit's handler is the shared live manager once it can be held as a kit delegate.
template <class Live>
void setLiveHandler(const std::shared_ptr<MtgLiveObj>& kit) {
    // The requires-expression is checked at compile time. When Live::sharedPtr() cannot become a
    // weak_ptr<MtgKitDelegate>, the branch is discarded and the live kit gets no handler from
    // here.
    if constexpr (requires { std::weak_ptr<MtgKitDelegate>(Live::sharedPtr()); }) {
        if (kit) kit->setEventHandler(Live::sharedPtr());
    } else {
        (void)kit;
    }
}
}  // namespace

std::shared_ptr<QuilloMainModule> QuilloMainModule::create() {
    // The constructor is private, and p_init calls shared_from_this, which needs an owning
    // shared_ptr to exist first. For that reason only create() builds the module, and it always
    // builds before it initialises.
    std::shared_ptr<QuilloMainModule> module(new QuilloMainModule);
    module->p_init();
    return module;
}

void QuilloMainModule::p_init() {
    auto& store = MtgEngineMgr::shared();
    auto self = shared_from_this();
    if (auto control = store.mtgControlKit()) control->setMtgControlHandler(self);
    MtgEngineKit::shareInstance()->setEngineHandler(self);
    if (auto record = store.mtgSvrRecordKit()) record->setEventHandler(MtgEngineMgr::sharedPtr());

    auto& factory = QuilloModuleFactory::current();
    factory.fillWithStandIns();
    _userListModule = factory.userList();
    _userListModule->setDelegate(self);
    _toolbarModule = factory.toolbar();
    _antModule = factory.ant();
    _settingModule = factory.setting();
    _settingModule->setModuleDelegate(self);
    _moreModule = factory.more();
    _camerasPreviewModule = factory.preview();
    _videoModule = factory.video();
    _videoModule->setDelegate(self);
    _statsModule = factory.stats();
    _eduModule = factory.edu();

    setLiveHandler<MtgLiveMgr>(store.mtgLiveKit());

    auto& bus = NotificationCenter::defaultCenter();
    // The observers lock a weak pointer, so a notification that arrives after the module is gone
    // does nothing. The destructor also unregisters this module from the bus.
    std::weak_ptr<QuilloMainModule> weak = self;
    bus.observe(this, MtgUIEvent::showSetView, [weak](const MtgNotification&) {
        if (auto m = weak.lock()) m->_settingModule->showSetWindow(false);
    });
    bus.observe(this, MtgUIEvent::screenShareToolbarClick, [weak](const MtgNotification& note) {
        if (auto m = weak.lock()) m->onScreenShareToolbarClick(note);
    });
    // Once: an earlier module's registration (still alive while its meeting window closes) is replaced.
    bus.unregister(&store, MtgUIEvent::onLiveStatus);
    MtgEngineMgr::registerLiveStatusObserver();
    // Set only after the registration. From then on, the destructor of this instance removes the
    // store's observers, and the destructor of an older instance does not.
    g_storeObserversOwner = this;
}

QuilloMainModule::~QuilloMainModule() {
    auto& bus = NotificationCenter::defaultCenter();
    if (g_storeObserversOwner == this) {
        bus.unregister(&MtgEngineMgr::shared());
        g_storeObserversOwner = nullptr;
    }
    bus.unregister(this);
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

QString QuilloMainModule::meetingNumberText(qint64 meetingId) {
    // From six digits on, a blank after every third digit from the left, one blank fewer than whole groups of
    // three: the last group holds 3 to 5 digits (123 456 7890). Shorter numbers stay as they are.
    const QString digits = QString::number(meetingId);
    // A negative id keeps its plain text, minus sign included, and gets no grouping.
    if (meetingId < 0 || digits.size() < 6) return digits;
    // Worked numbers: with 10 digits, blanks = 10/3 - 1 = 2, so blanks follow positions 3 and 6,
    // giving "123 456 7890". With 6 digits there is 1 blank, after position 3. The test (i+1)/3 <=
    // blanks keeps a blank from trailing at position 6, giving "123 456".
    const qsizetype blanks = digits.size() / 3 - 1;
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        out += digits[i];
        if ((i + 1) % 3 == 0 && (i + 1) / 3 <= blanks) out += QLatin1Char(' ');
    }
    return out;
}

int QuilloMainModule::joinMeeting(QWidget* contentView, const QString& meetingData) {
    // Each refusal below returns 1: no token, data that does not parse, no positive meeting id, or
    // no token string. Otherwise the engine's answer is reduced to 0 for success and 1 for
    // anything else.
    auto& store = MtgEngineMgr::shared();
    std::shared_ptr<MtgToken> token = store._mtgToken;
    if (!token) return 1;
    if (!token->parseMeetingData(meetingData)) return 1;
    const auto& parsedInfo = token->mtgInfo();
    const qint64 meetingId = parsedInfo && parsedInfo->meetingId ? *parsedInfo->meetingId : 0;
    // The classroom wording is refreshed as soon as the data parses, even when the id then turns
    // out to be unusable.
    if (_eduModule) _eduModule->updateIndustryWording();
    // A meeting id that is missing or not a positive number is no meeting to join.
    if (meetingId <= 0) return 1;

    if (QWidget* window = store.meetingWindow()) {
        // "Meeting       Meeting ID : 123 456 789": seven blanks set the meeting ID apart from the title.
        window->setWindowTitle(window->windowTitle() + QString(7, QLatin1Char(' ')) +
                               localizedString("login_title_meetingID") + QStringLiteral(" : ") +
                               meetingNumberText(meetingId));
    }
    token = store._mtgToken;
    if (!token) return 1;
    const QString tokenString = token->meetingTokenString();
    // Only a null string refuses here. An empty but non-null token string goes on to the engine.
    if (tokenString.isNull()) return 1;

    // The closures set below capture a weak pointer. A toolbar, stats or classroom callback that
    // fires after the module is destroyed therefore does nothing.
    _videoModule->setParent(contentView);
    _videoModule->videoSortModule()->setParent(contentView);
    _toolbarModule->setParentView(contentView);
    _antModule->setParentView(contentView);
    std::weak_ptr<QuilloMainModule> weak = weak_from_this();
    _toolbarModule->_statsViewClosure = [weak](QWidget* view) {
        if (auto m = weak.lock()) m->_statsModule->setStatsView(view);
    };
    _eduModule->_callBack = [weak](ENOTIFICATION key, const QVariant& value) {
        if (auto m = weak.lock()) m->onEduNotification(key, value);
    };
    _eduModule->_meetingStatus = [](qint64, const QVariant&) {};
    // The loading view is shown only when the whole chain exists: delegate, window controller,
    // content controller and main UI module. Any null link skips it without a report.
    if (delegate) {
        if (MeetingWindowController* wc = delegate->roomWindowController()) {
            if (MeetingViewController* vc = wc->contentViewController()) {
                if (vc->mainUIModule()) vc->mainUIModule()->showLoading();
            }
        }
    }
    _videoModule->setRenderMode(token->videoRenderMode());
    _toolbarModule->toolbarItemClick = [weak](qint64 tag, QObject* sender) {
        if (auto m = weak.lock()) m->onToolbarItemClick(tag, sender);
    };

    store.enumerateCameras();

    const auto& info = *token->mtgInfo();
    const QString displayName = info.displayName ? *info.displayName : QString();
    const QString userName = info.userName ? *info.userName : QString();
    const int64_t r =
        MtgEngineKit::shareInstance()->joinMeeting(tokenString, meetingId, 0, displayName, userName, QString());
    return r == 0 ? 0 : 1;
}

// ----- life cycle -----

void QuilloMainModule::onJoinMeeting(qint64 uid, quint8 clientType, const QString& displayName,
                                     const QString& userName, quint8 userType, qint64 result) {
    MtgLogServer::info(QString("[app]") + "onJoinMeeting(_:clientType:userDisplayName:userName:userType:result:)" +
                       ",uid:" + QString::number(uid) + ",userType:" + QString::number(userType) +
                       ",result:" + QString::number(result));
    // Only a successful join (result 0) updates the store and the modules. A failed join is still
    // logged, posted on the bus and reported to the delegate below.
    if (result == 0) {
        MtgEngineMgr::shared().onSelfJoined(uid, clientType, displayName, userName, userType);
        _userListModule->onJoinMeeting(uid, clientType, displayName, userName, userType);
        _toolbarModule->createToolbar();
        _toolbarModule->setupMeetingSyncContainer();
        _videoModule->onJoinMeetingSuccess();
        _antModule->onJoinMeeting();
        std::weak_ptr<QuilloMainModule> weak = weak_from_this();
        _statsModule->_statsStreamsMacClosure = [weak](const QString& a, const QString& b, const QString& c,
                                                       const QString& d) {
            if (auto m = weak.lock(); m && m->_toolbarModule) m->_toolbarModule->showNetworkInfo(a, b, c, d);
        };
        _statsModule->isStart = true;
        _statsModule->onJoinMeeting(uid, displayName, 0);
    }
    // The reports may end the meeting UI (and this module with it): keep it alive until they are done.
    auto keep = shared_from_this();
    MtgUIEvent::postJoinMeeting(result);
    if (delegate) delegate->onMeetingJoined(uid, result);
}

void QuilloMainModule::onMeetingReady() {
    MtgLogServer::info(QString("[app]") + "onMeetingReady()");
    auto& store = MtgEngineMgr::shared();
    // Readiness is stored first. Server recording starts only when the local uid and the presenter
    // uid are both non-zero and equal, so a meeting with no presenter yet never starts it from
    // here.
    store._bMeetingReady = true;
    if (store._selfUid != 0 && store._presenterUid != 0 && store._selfUid == store._presenterUid) {
        store.startServerRecordIfEnabled();
    }
    _toolbarModule->p_initMeetingTimeStamp();
    _toolbarModule->updateScreenShareButton();
    _toolbarModule->updateHandsUpButton();
    _toolbarModule->updateVideoButton();
    _toolbarModule->updateAudioButton();
    _toolbarModule->updateLoudSpeakerButton();
    _antModule->whiteBoardOnMeetingReady();
    _videoModule->onMeetingReady();
    // After the video area is ready: a share started again after a rejoin takes the first place, as any
    // share does, instead of waiting behind the cameras for the area's first sort.
    _antModule->screenShareOnMeetingReady();
    _userListModule->setIsReady(true);
    if (delegate) delegate->onMeetingReady();
}

void QuilloMainModule::onLeaveMeeting(qint64 result) {
    MtgLogServer::info(QString("[app]") + "onLeaveMeeting(_:)" + ",result:" + QString::number(result));
    // Keeps this module alive while the modules are cleared and the bus and the delegate are told;
    // either report may drop the module's other owners.
    auto keep = shared_from_this();
    // A leave forgets the host flag and the rights kept at a disconnect, so a later meeting starts
    // without them.
    _hostAtDisconnect = false;
    _rightsAtDisconnect = {};
    auto& store = MtgEngineMgr::shared();
    if (store._userListArr) store._userListArr->clear();
    _settingModule->clearData();
    _userListModule->onLeaveMeeting();
    _toolbarModule->clearData();
    _moreModule->clearData();
    _videoModule->p_clearData();
    _antModule->onLeaveMeeting();
    _statsModule->onLeaveMeeting(result);
    _camerasPreviewModule->closePreviewWindow();
    // A leave posts on the bus before telling the delegate; onCloseMeeting does the two in the
    // opposite order. The delegate gets noError whatever result the engine gave.
    MtgUIEvent::postLeaveMeeting(result);
    if (delegate) delegate->onMeetingLeft(ERRORCODE::noError);
}

void QuilloMainModule::onCloseMeeting(qint64 result) {
    MtgLogServer::info(QString("[app]") + "onCloseMeeting(_:)" + ",result:" + QString::number(result));
    auto keep = shared_from_this();
    _hostAtDisconnect = false;
    _rightsAtDisconnect = {};
    _videoModule->p_clearData();
    _antModule->onCloseMeeting();
    _settingModule->clearData();
    _userListModule->onCloseMeeting();
    _toolbarModule->clearData();
    _moreModule->clearData();
    _camerasPreviewModule->closePreviewWindow();
    if (delegate) delegate->onCloseMeeting(ERRORCODE::noError);
    MtgUIEvent::postCloseMeeting(result);
}

void QuilloMainModule::onDisconnect(qint64 reason) {
    MtgLogServer::info(QString("[app]") + "onDisconnect(_:)" + ",resaon:" + QString::number(reason));
    auto keep = shared_from_this();
    // The rights and the host flag are recorded before the store is reset below.
    _keepRightsAtDisconnect();
    _hostAtDisconnect = _selfIsHost();
    _antModule->onDisconnect();
    // A leave only empties the store's user list, and a close does not touch the store. A
    // disconnect resets the store as a whole.
    MtgEngineMgr::shared().reset();
    _userListModule->onDisconnect();
    _toolbarModule->clearData();
    _videoModule->p_clearData();
    _statsModule->onDisconnect();
    _settingModule->clearData();
    _moreModule->clearData();
    _camerasPreviewModule->closePreviewWindow();
    MtgUIEvent::postDisconnectMeeting(reason);
    if (delegate) delegate->onMeetingDisConnnect(ERRORCODE::noError);
}

void QuilloMainModule::onMeetingFailover(qint64 state) {
    // A failover reaches only the video sorter; the other modules, the bus and the delegate do not
    // hear of it.
    _videoModule->videoSortModule()->onMeetingFailover(state);
}

// ----- classroom -----

void QuilloMainModule::onEduNotification(ENOTIFICATION key, const QVariant& value) {
    if (delegate) delegate->onNotification(key, value);
}
