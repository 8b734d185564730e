// The state store's fixture: the meeting kit on the kit tests' fake engine, with device managers whose
// lists a test sets, a control module (so the control kit exists), the store's kit calls and log lines
// recorded, the bus events the store posts recorded in order, and settings in Qt's test location.
#pragma once

#include <QStandardPaths>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KitFixture.h"
#include "MtgEngineMgr.h"
#include "MtgLiveMgr.h"
#include "MtgUIEventNames.h"
#include "MtgUserDefaultUtils.h"
#include "NotificationCenter.h"

namespace storetest {

using kittest::FakeMtgEngine;

using DeviceList = std::vector<std::pair<std::string, std::string>>;  // id, name

// Audio device manager for the store tests. A test fills the playback list, and the record list is
// the base fake's `record`. Either count can be overridden, every set call is logged, and each
// info read is counted.
class ListAudioDevices : public kittest::FakeAudioDevices {
public:
    DeviceList playback;
    // When set, this value is reported in place of the list's size. A test can then claim more
    // devices than are listed and make the store read indexes the list doesn't hold.
    std::optional<uint16_t> recordCount;    // a count the kit reports instead of the list's
    std::optional<uint16_t> playbackCount;
    std::vector<std::string> log;  // "record <id>", "playback <id>"

    // With recordCount empty, the size of the inherited `record` list is reported. For example,
    // two entries report 2.
    uint16_t getRecordDevicesCount() override { return recordCount ? *recordCount : uint16_t(record.size()); }
    // The read is counted before it is delegated, so reads the base fake refuses are counted too.
    int getRecordDeviceInfo(uint16_t i, char* id, char* name) override {
        ++infoReads;
        return FakeAudioDevices::getRecordDeviceInfo(i, id, name);
    }
    int setRecordDevice(const char* id) override {
        // A null id is logged as "null", so a test can tell a cleared device from an empty id,
        // which logs "record ".
        log.push_back(std::string("record ") + (id ? id : "null"));
        return FakeAudioDevices::setRecordDevice(id);
    }
    // Mirrors the record count: the override wins, otherwise the playback list's size is reported.
    uint16_t getPlaybackDevicesCount() override {
        return playbackCount ? *playbackCount : uint16_t(playback.size());
    }
    int getPlaybackDeviceInfo(uint16_t i, char* id, char* name) override {
        ++infoReads;
        // An index past the list returns 502 and leaves the buffers untouched. For example, with
        // playbackCount set to 3 and two entries listed, index 2 is refused.
        if (i >= playback.size()) return 502;
        // At most 255 bytes of id and name are copied into the caller's buffers.
        std::strncpy(id, playback[i].first.c_str(), 255);
        std::strncpy(name, playback[i].second.c_str(), 255);
        return 0;
    }
    int setPlaybackDevice(const char* id) override {
        // Logged as "playback <id>" before delegating, so the order of set calls shows in `log`.
        log.push_back(std::string("playback ") + (id ? id : "null"));
        return FakeAudioDevices::setPlaybackDevice(id);
    }
    // One counter shared by record and playback reads.
    int infoReads = 0;
};

// Video device manager whose camera list a test fills. It keeps the source-to-device bindings the
// store makes and logs every bind, unbind, preview start and preview stop in call order.
class ListVideoDevices : public kittest::FakeVideoDevices {
public:
    DeviceList cameras;
    // A camera count reported in place of the list's size. Reads past the list return 502.
    std::optional<uint16_t> count;
    // Filled by setDevice with a non-empty source, and read back by getDevice. Tests may also seed
    // it directly, as in `bound["src"] = "cam-0"`.
    std::map<std::string, std::string> bound;  // source id -> device id
    std::vector<std::string> log;              // "bind <id> <source> <name>", "unbind <id>", "start <id> <p>", ...
    int infoReads = 0;

    uint16_t getDevicesCount() override { return count ? *count : uint16_t(cameras.size()); }
    // Counted even when the index is past the list and the read returns 502.
    int getDeviceInfo(uint16_t i, char* id, char* name) override {
        ++infoReads;
        if (i >= cameras.size()) return 502;
        std::strncpy(id, cameras[i].first.c_str(), 255);
        std::strncpy(name, cameras[i].second.c_str(), 255);
        return 0;
    }
    // A non-empty source binds the id, with a null id stored as "". A null or empty source only
    // logs "unbind <id>" and leaves `bound` unchanged, so getDevice still answers the earlier
    // binding.
    int setDevice(const char* id, const char* source, const char* name) override {
        const std::string d = id ? id : "";
        if (source && *source) {
            bound[source] = d;
            log.push_back("bind " + d + " " + source + " " + (name ? name : ""));
        } else {
            log.push_back("unbind " + d);
        }
        return 0;
    }
    // A null source is looked up as "". A source with no binding yields an empty id, and the call
    // still returns 0.
    int getDevice(char* id, const char* source) override {
        auto it = bound.find(source ? source : "");
        std::strncpy(id, it == bound.end() ? "" : it->second.c_str(), 255);
        return 0;
    }
    // The profile is logged as its number. For example, profile 2 on cam-0 logs "start cam-0 2".
    int startPreview(const char* id, mtg::MtgVideoProfileType p) override {
        log.push_back(std::string("start ") + (id ? id : "") + " " + std::to_string(p));
        return 0;
    }
    // Logged as "stop <id>" with a null id written as empty. It doesn't touch `bound`.
    int stopPreview(const char* id) override {
        log.push_back(std::string("stop ") + (id ? id : ""));
        return 0;
    }
};

// Engine the kit's factory builds for these tests. It serves its own two device lists and always
// hands out a control module.
class StoreFakeEngine : public FakeMtgEngine {
public:
    // Each new engine overwrites `current`, so after kit->create the fixture can reach the engine
    // the kit is using.
    static mtg::IMtgEngine* make() {
        auto* engine = new StoreFakeEngine;
        current = engine;
        return engine;
    }
    ListAudioDevices audioList;
    ListVideoDevices videoList;
    // Zeroed buffer whose address is returned as the control interface when the base engine gives
    // none.
    char controlShell[8] = {};  // stands for the control module the kit only holds

    int32_t getInterface(mtg::MtgInterfaceIdType iid, void** out) override {
        // A null out pointer returns 3 before anything is written.
        if (!out) return 3;
        switch (iid) {
            case mtg::kMtgIidAudioDeviceManager:
                *out = static_cast<mtg::IMtgAudioDeviceManager*>(&audioList);
                return 0;
            case mtg::kMtgIidVideoDeviceManager:
                *out = static_cast<mtg::IMtgVideoDeviceManager*>(&videoList);
                return 0;
            case mtg::kMtgIidMtgControl:
                // The kit engine's own control module when it has one, else a stand-in the kit only holds.
                if (FakeMtgEngine::getInterface(iid, out) == 0 && *out) return 0;
                *out = controlShell;
                // Either way the control request returns 0 with a non-null pointer, which is what
                // lets the store's control kit exist.
                return 0;
            default:
                // All other interface ids, and their return codes, come from the base fake engine.
                return FakeMtgEngine::getInterface(iid, out);
        }
    }
};

// Base fixture for all store tests. The store is a process-wide singleton, so each test empties it
// on the way in and on the way out, records its log lines, kit calls and bus events, and runs it
// against a fresh StoreFakeEngine.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Test mode is switched on before any settings are touched, so forgetSettings and the
        // store read and write Qt's test location rather than the user's.
        QStandardPaths::setTestModeEnabled(true);
        kittest::app();
        store = &MtgEngineMgr::shared();
        // Clearing first drops whatever an earlier test left in the shared store. Settings and the
        // shared live manager are reset for the same reason.
        store->clear();
        forgetSettings();
        MtgLiveMgr::shared().reset();
        // Each log line is stored as "<level> <line>", for example "info
        // [app],onLocalAudioStatus(status:),status=3", which is the form `logged` and the tests
        // compare against.
        MtgEngineMgr::setLogHook([this](const QString& level, const QString& line) {
            logs.push_back((level + " " + line).toStdString());
        });
        // Every kit call becomes one line: the call name, then each argument as text, with void*
        // arguments written as "<view>". For example, "addOrUpdateVideoCanvas <view> 12 1 #...".
        // findParamBool answers serverRecordEnabled, and any other call answers its kitResults
        // entry or 0.
        MtgEngineMgr::setKitCallHook([this](const QString& call, const QVariantList& args) -> QVariant {
            std::string line = call.toStdString();
            for (const QVariant& a : args) {
                if (a.metaType() == QMetaType::fromType<void*>()) line += " <view>";
                else line += " " + a.toString().toStdString();
            }
            kitCalls.push_back(line);
            if (call == "findParamBool") return serverRecordEnabled;
            auto it = kitResults.find(call.toStdString());
            return QVariant::fromValue<qint64>(it == kitResults.end() ? 0 : it->second);
        });
        // The fixture itself is the observer key, so TearDown's unregister(this) removes all four.
        // Each event is recorded as its name, followed by the object's text when the notification
        // carries one.
        for (const char* name : {MtgUIEvent::showSetView, MtgUIEvent::addVideoCaptureDevice,
                                 MtgUIEvent::removeVideoCaptureDevice, MtgUIEvent::afterRemoveVideoCaptureDevice}) {
            NotificationCenter::defaultCenter().observe(this, QString::fromLatin1(name), [this](const MtgNotification& n) {
                events.push_back(n.name.toStdString() +
                                 (n.object.isValid() ? " " + n.object.toString().toStdString() : std::string()));
            });
        }
        // The engine is created last, after the hooks are in place, so any kit call or log line it
        // causes is recorded.
        startEngine();
    }

    void TearDown() override {
        // Unregistering the store too removes observers it added during a test, such as those from
        // registerLiveStatusObserver. Otherwise they would keep firing in later tests.
        NotificationCenter::defaultCenter().unregister(this);
        NotificationCenter::defaultCenter().unregister(&MtgEngineMgr::shared());
        // The store is cleared while the engine still exists, then the engine is destroyed and
        // both hooks are removed.
        store->clear();
        stopEngine();
        MtgEngineMgr::setLogHook(nullptr);
        MtgEngineMgr::setKitCallHook(nullptr);
        forgetSettings();
    }

    void startEngine() {
        // The factory must be installed before create, otherwise the kit builds its own engine and
        // the cast below would not hold.
        MtgEngineKit::setEngineFactory(&StoreFakeEngine::make, &FakeMtgEngine::destroy);
        kit = MtgEngineKit::shareInstance();
        // An ASSERT failure inside this helper returns from the helper only, not from the calling
        // test.
        ASSERT_EQ(kit->create("app-key"), 0);
        // Sound only because the factory just installed builds StoreFakeEngine and make() records
        // it in `current`.
        engine = static_cast<StoreFakeEngine*>(FakeMtgEngine::current);
        ASSERT_NE(engine, nullptr);
    }

    void stopEngine() {
        // Destroy runs only when an engine exists, so stopping twice, as in NoEngineNoKit followed
        // by TearDown, is harmless.
        if (kit->engineCreated()) kit->destroy();
        // Main-thread work queued by the destroy runs before the factory is removed.
        kittest::drainMain();
        MtgEngineKit::setEngineFactory(nullptr, nullptr);
    }

    // Removes the device keys, the server profile and the camera profiles for every camera id the
    // tests use, then writes the store out. A test therefore never sees an earlier test's
    // remembered devices.
    static void forgetSettings() {
        UserDefaults& s = MtgUserDefaultUtils::shared().store();
        for (const char* key : {"firstCameraDeviceId", "secondCameraDeviceId", "audioRecordDeviceId",
                                "audioPlaybackId", "videoProfileFromServer"})
            s.removeObject(QString::fromLatin1(key));
        for (const char* id : {"cam-0", "cam-1", "cam-2", "cam A"}) s.removeCameraProfile(QString::fromLatin1(id));
        s.synchronize();
    }

    static QString setting(const char* key) { return MtgUserDefaultUtils::shared().string(QString::fromLatin1(key)); }
    static void remember(const char* key, const char* id) {
        MtgUserDefaultUtils::shared().store().setString(QString::fromLatin1(key), QString::fromLatin1(id));
    }

    // The engine calls made after `from` (an earlier size of engine->calls()).
    std::vector<std::string> callsSince(size_t from) {
        // `from` is clamped to the current size, so a mark past the end yields an empty list
        // rather than an invalid range.
        auto all = engine->calls();
        return {all.begin() + std::min(from, all.size()), all.end()};
    }

    // A participant record put straight into the list.
    MtgUIUserPtr addUser(qint64 uid, qint64 status = 0) {
        auto user = std::make_shared<MtgUIUser>();
        user->uid = uid;
        user->status = status;
        store->_userListArr->push_back(user);
        return user;
    }

    // The source takes the user's uid at creation. A later change to the user's uid reaches it
    // only if the store updates it, which SelfJoined checks.
    static MtgUIUserVideoPtr addSource(const MtgUIUserPtr& user, const QString& id, quint64 permission, qint64 status) {
        auto video = std::make_shared<MtgUIUserVideo>();
        video->uid = user->uid;
        video->sourceID = id;
        video->permission = permission;
        video->status = status;
        user->vctVideoInfo.push_back(video);
        return video;
    }

    // True when any recorded line equals `line` exactly, wherever it appears.
    bool logged(const std::string& line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }

    MtgEngineMgr* store = nullptr;
    MtgEngineKit* kit = nullptr;
    StoreFakeEngine* engine = nullptr;
    std::vector<std::string> logs;
    std::vector<std::string> kitCalls;
    std::vector<std::string> events;
    // Kit results keyed by call name. Calls not listed return 0.
    std::map<std::string, qint64> kitResults;
    // The answer the kit hook gives to findParamBool, which is the store's question about server
    // recording.
    bool serverRecordEnabled = false;
};

}  // namespace storetest
