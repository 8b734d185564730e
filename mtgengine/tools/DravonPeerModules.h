// dravon_peer's module commands: devices, screen share, whiteboard and annotation, server recording and live
// streaming, through the meeting core's module interfaces (getInterface 1, 2, 3, 4, 6, 7), with their events
// printed as JSON lines.
//
// Commands (each answers {"op":..,"ret":..}):
//   {"op":"devices"}                                    the microphones, loudspeakers and cameras ("record",
//                                                       "playback", "cameras": [{"id":..,"name":..}])
//   {"op":"selectRecord","deviceId":".."}   {"op":"selectPlayback","deviceId":".."}
//   {"op":"selectCamera","deviceId":"..","sourceId":"..","name":".."}   (no "sourceId": release the camera)
//   {"op":"shareStart","frameRate":15,"profile":2}      share the screen (BRELIN_SCREEN_CAPTURER=synthetic or
//                                                       x11 chooses the capturer)
//   {"op":"shareStop"}   {"op":"shareSubscribe","uid":N}   {"op":"shareUnsubscribe","uid":N}
//   {"op":"wbOpen","name":"plan"}                       open a whiteboard, show it ("id" in the answer)
//   {"op":"wbShow","id":N}                              show a whiteboard on the peer's canvas
//   {"op":"wbClose","id":N}                             close (remove) a whiteboard (the shown one without "id")
//   {"op":"wbDraw","uid":N,"points":[[x,y],...]}        draw a stroke as participant N (the own uid); optional
//       "color" (0xRRGGBB, red by default), "width" (page pixels, 0 the viewer's default) and "type" (1)
//   {"op":"wbSync","id":N,"page":P}                     what this participant shows (published when presenting)
//   {"op":"wbList"}                                     the whiteboards of the room ("ids")
//   {"op":"recordStart","profile":"{..}","layout":1}   {"op":"recordPause"}   {"op":"recordResume"}
//   {"op":"recordStop"}   {"op":"recordLayout","json":".."}
//   {"op":"liveStart","profile":"..","intranet":false}   {"op":"liveStop"}
//   {"op":"liveLayoutType","type":1}   {"op":"liveLayout","json":".."}
// Events: shareStart, shareStop, sharePause, shareResume, shareFirstFrame, shareSize, startAnnotation,
// stopAnnotation, whiteboardAdd, whiteboardRemove, syncInfo, strokeAdd, strokeAppend, strokeModify,
// strokeRemove, removeAllStroke, strokeCount, svrRecordStart, svrRecordPause, svrRecordResume, svrRecordStop,
// liveConnecting, liveStart, liveStop, liveProfile, liveLayoutType, liveLayoutInfo, liveWarning.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "mtg/IMtgEngine.h"
#include "mtg/IMtgModules.h"

namespace dravonpeer {

using nlohmann::json;

// Receives the events of the screen-share, whiteboard, annotation, recording and live modules and
// runs the module commands. Answers from Handle and events from the handlers below all go out
// through the one print function.
class ModuleCommands : public mtg::IMtgScreenShareEvHandler,
                       public mtg::IMtgWhiteboardEvHandler,
                       public mtg::IMtgAnnotationEvHandler,
                       public mtg::IMtgSvrRecordEvHandler,
                       public mtg::IMtgLiveEvHandler {
public:
    // The print function is kept for the object's whole life and is called for every answer and
    // every event, so it must stay callable while any handler of this object is registered.
    explicit ModuleCommands(std::function<void(const json&)> print) : m_print(std::move(print)) {}

    // After a successful initialize.
    void Attach(mtg::IMtgEngine* engine) {
        // Looks up one module interface. Any non-zero result from getInterface gives nullptr, so a
        // module the engine lacks leaves its pointer null, and its commands then answer 6.
        auto get = [&](mtg::MtgInterfaceIdType id) {
            void* p = nullptr;
            return engine->getInterface(id, &p) == 0 ? p : nullptr;
        };
        m_audio = static_cast<mtg::IMtgAudioDeviceManager*>(get(mtg::kMtgIidAudioDeviceManager));
        m_video = static_cast<mtg::IMtgVideoDeviceManager*>(get(mtg::kMtgIidVideoDeviceManager));
        m_share = static_cast<mtg::IMtgScreenShare*>(get(mtg::kMtgIidScreenShare));
        m_wb = static_cast<mtg::IMtgWhiteboard*>(get(mtg::kMtgIidWhiteboard));
        m_record = static_cast<mtg::IMtgSvrRecord*>(get(mtg::kMtgIidSvrRecord));
        m_live = static_cast<mtg::IMtgLive*>(get(mtg::kMtgIidLive));
        // The share and whiteboard modules also take this object as their annotation handler,
        // which is why it implements the annotation events too.
        if (m_share) {
            m_share->setEventHandler(this);
            m_share->setAnnotationEventHandler(this);
        }
        if (m_wb) {
            m_wb->setEventHandler(this);
            m_wb->setAnnotationEventHandler(this);
        }
        if (m_record) m_record->setEventHandler(this);
        if (m_live) m_live->setEventHandler(this);
    }
    // Before the engine goes.
    void Detach() {
        // The handlers are cleared while the modules can still be reached, and only then are the
        // pointers dropped. After this each known module op answers 6 until Attach runs again.
        if (m_share) m_share->setEventHandler(nullptr);
        if (m_wb) m_wb->setEventHandler(nullptr);
        if (m_record) m_record->setEventHandler(nullptr);
        if (m_live) m_live->setEventHandler(nullptr);
        m_audio = nullptr;
        m_video = nullptr;
        m_share = nullptr;
        m_wb = nullptr;
        m_record = nullptr;
        m_live = nullptr;
    }

    // Matches by prefix, so "wbAnything" or "selectFoo" counts as a module op and reaches _run,
    // which answers it with "unknown op" and ret 3. Only "devices" is matched as a whole word.
    static bool IsModuleOp(const std::string& op) {
        for (const char* prefix : {"share", "wb", "record", "live", "select"})
            if (op.rfind(prefix, 0) == 0) return true;
        return op == "devices";
    }

    // Runs one module command and prints its answer. A member of the wrong type is an error, never a
    // default: the answer then carries "error" and nothing is called.
    void Handle(const std::string& op, const json& cmd) {
        json answer{{"op", op}};
        int r = 6;
        try {
            r = _run(op, cmd, answer);
        } catch (const json::exception& e) {
            answer["error"] = std::string("bad arguments: ") + e.what();
            m_print(answer);
            return;
        }
        answer["ret"] = r;
        m_print(answer);
    }

    // --- events ---
    void onScreenShareStart(uint32_t uid, uint64_t startTime) override {
        m_print({{"ev", "shareStart"}, {"uid", uid}, {"startTime", startTime}});
    }
    void onScreenShareStop(uint32_t uid) override { m_print({{"ev", "shareStop"}, {"uid", uid}}); }
    void onScreenSharePause(uint32_t uid) override { m_print({{"ev", "sharePause"}, {"uid", uid}}); }
    void onScreenShareResume(uint32_t uid) override { m_print({{"ev", "shareResume"}, {"uid", uid}}); }
    void onFirstVideoFrame(uint32_t uid, int32_t width, int32_t height) override {
        m_print({{"ev", "shareFirstFrame"}, {"uid", uid}, {"width", width}, {"height", height}});
    }
    // The rotation is ignored; only the new size is printed.
    void onScreenSizeChanged(uint32_t uid, uint32_t width, uint32_t height, mtg::MtgVideoRotation) override {
        m_print({{"ev", "shareSize"}, {"uid", uid}, {"width", width}, {"height", height}});
    }
    void onStartAnnotation(uint32_t uid, uint64_t antId, uint32_t width, uint32_t height) override {
        m_print({{"ev", "startAnnotation"}, {"uid", uid}, {"antId", antId}, {"width", width}, {"height", height}});
    }
    void onStopAnnotation(uint32_t uid, uint64_t antId) override {
        m_print({{"ev", "stopAnnotation"}, {"uid", uid}, {"antId", antId}});
    }
    // Screen-control events are accepted and dropped, so nothing is printed for them.
    void onStartScreenControl(uint32_t, uint32_t) override {}
    void onStopScreenControl(uint32_t, uint32_t) override {}

    void onWhiteboardAdd(uint32_t uid, uint64_t id, uint32_t width, uint32_t height, const char* name,
                         bool shared) override {
        // A null name is printed as an empty string, so the line stays valid JSON.
        m_print({{"ev", "whiteboardAdd"}, {"uid", uid}, {"id", id}, {"width", width}, {"height", height},
                 {"name", name ? name : ""}, {"shared", shared}});
    }
    void onWhiteboardRemove(uint64_t id) override { m_print({{"ev", "whiteboardRemove"}, {"id", id}}); }
    void onMtgSyncInfo(mtg::MtgSyncInfo* info) override {
        if (!info) return;
        // The rectangle is printed as one array in the order left, top, right, bottom.
        m_print({{"ev", "syncInfo"}, {"module", info->module}, {"id", info->documentId}, {"page", info->pageId},
                 {"rect", {info->left, info->top, info->right, info->bottom}}});
    }

    // The three stroke events share _stroke and differ only in their "ev" text.
    void onStrokeAdd(uint64_t doc, uint64_t page, const mtg::MtgStroke* s) override { _stroke("strokeAdd", doc, page, s); }
    void onStrokeAppend(uint64_t doc, uint64_t page, const mtg::MtgStroke* s) override {
        _stroke("strokeAppend", doc, page, s);
    }
    void onStrokeModify(uint64_t doc, uint64_t page, const mtg::MtgStroke* s) override {
        _stroke("strokeModify", doc, page, s);
    }
    void onStrokeRemove(uint64_t doc, uint64_t page, uint32_t uid, uint32_t id) override {
        // The stroke id is printed under "index", the same key the other stroke events use for
        // strokeIndex.
        m_print({{"ev", "strokeRemove"}, {"doc", doc}, {"page", page}, {"uid", uid}, {"index", id}});
    }
    void onRemoveAllStroke(uint64_t doc, uint64_t page) override {
        m_print({{"ev", "removeAllStroke"}, {"doc", doc}, {"page", page}});
    }
    void onStrokeCountChange(uint64_t doc, uint64_t page, uint32_t undo, uint32_t redo) override {
        m_print({{"ev", "strokeCount"}, {"doc", doc}, {"page", page}, {"undo", undo}, {"redo", redo}});
    }

    void onSvrRecordStart() override { m_print({{"ev", "svrRecordStart"}}); }
    void onSvrRecordPause() override { m_print({{"ev", "svrRecordPause"}}); }
    void onSvrRecordResume() override { m_print({{"ev", "svrRecordResume"}}); }
    void onSvrRecordStop() override { m_print({{"ev", "svrRecordStop"}}); }

    void onLiveConnecting() override { m_print({{"ev", "liveConnecting"}}); }
    void onLiveStart() override { m_print({{"ev", "liveStart"}}); }
    void onLiveStop() override { m_print({{"ev", "liveStop"}}); }
    void onLiveProfile(const char* profile) override {
        m_print({{"ev", "liveProfile"}, {"profile", profile ? profile : ""}});
    }
    void onLiveLayoutType(mtg::MtgLiveLayoutType type) override {
        m_print({{"ev", "liveLayoutType"}, {"type", static_cast<int>(type)}});
    }
    void onLiveLayoutInfo(const char* json_) override {
        m_print({{"ev", "liveLayoutInfo"}, {"json", json_ ? json_ : ""}});
    }
    void onLiveWarning(int code) override { m_print({{"ev", "liveWarning"}, {"code", code}}); }

private:
    // Members read with their own type (json's get throws on another type).
    static std::string Text(const json& cmd, const char* key, const std::string& fallback = "") {
        // An absent key yields the fallback. A present key holding anything but a string makes get
        // throw json's type_error, which Handle turns into an error answer.
        return cmd.contains(key) ? cmd.at(key).get<std::string>() : fallback;
    }
    template <class T>
    static T Number(const json& cmd, const char* key, T fallback) {
        if (!cmd.contains(key)) return fallback;
        const json& v = cmd.at(key);
        // Only integers pass. For example, "uid":1.5 or "uid":"7" throws error 302 here instead of
        // being truncated or parsed.
        if (!v.is_number_integer()) throw json::type_error::create(302, std::string(key) + " must be an integer", &v);
        return v.get<T>();
    }

    // Each entry is read into zeroed 512-byte buffers. An index whose info call fails is skipped,
    // so the list can be shorter than count: count 3 with index 1 failing gives two entries.
    static json DeviceList(uint16_t count, const std::function<int(uint16_t, char*, char*)>& info) {
        json list = json::array();
        for (uint16_t i = 0; i < count; ++i) {
            char id[512] = {0}, name[512] = {0};
            if (info(i, id, name) == 0) list.push_back({{"id", id}, {"name", name}});
        }
        return list;
    }

    int _run(const std::string& op, const json& cmd, json& answer) {
        if (op == "devices") {
            // Both managers are needed, because the answer lists microphones and loudspeakers from
            // the audio manager and cameras from the video manager.
            if (!m_audio || !m_video) return 6;
            answer["record"] = DeviceList(m_audio->getRecordDevicesCount(), [&](uint16_t i, char* id, char* name) {
                return m_audio->getRecordDeviceInfo(i, id, name);
            });
            answer["playback"] = DeviceList(m_audio->getPlaybackDevicesCount(), [&](uint16_t i, char* id, char* name) {
                return m_audio->getPlaybackDeviceInfo(i, id, name);
            });
            answer["cameras"] = DeviceList(m_video->getDevicesCount(), [&](uint16_t i, char* id, char* name) {
                return m_video->getDeviceInfo(i, id, name);
            });
            char selected[512] = {0};
            if (m_audio->getRecordDevice(selected) == 0) answer["selectedRecord"] = selected;
            // The buffer is emptied between the two reads, so a playback read that succeeds
            // without writing cannot report the record device's id.
            selected[0] = 0;
            if (m_audio->getPlaybackDevice(selected) == 0) answer["selectedPlayback"] = selected;
            return 0;
        }
        if (op == "selectRecord") return m_audio ? m_audio->setRecordDevice(Text(cmd, "deviceId").c_str()) : 6;
        if (op == "selectPlayback") return m_audio ? m_audio->setPlaybackDevice(Text(cmd, "deviceId").c_str()) : 6;
        if (op == "selectCamera") {
            if (!m_video) return 6;
            const std::string device = Text(cmd, "deviceId"), name = Text(cmd, "name");
            // Without "sourceId" the camera is set with a null source, which is the release case.
            // With one, even an empty string, the source text is passed.
            if (!cmd.contains("sourceId")) return m_video->setDevice(device.c_str(), nullptr, name.c_str());
            const std::string source = Text(cmd, "sourceId");
            return m_video->setDevice(device.c_str(), source.c_str(), name.c_str());
        }
        // Within each prefix block, an op matching none of its names falls out of the block and
        // ends at "unknown op" with 3, but a missing module answers 6 first. For example,
        // "shareFoo" gives 6 without a share module and 3 with one.
        if (op.rfind("share", 0) == 0) {
            if (!m_share) return 6;
            // Defaults are 15 frames and profile 2, with a null second argument and stream mode 0.
            if (op == "shareStart")
                return m_share->startScreenShare(Number<uint32_t>(cmd, "frameRate", 15), nullptr,
                                                 static_cast<mtg::MtgVideoProfileType>(Number<int>(cmd, "profile", 2)),
                                                 static_cast<mtg::MtgVideoStreamMode>(0));
            if (op == "shareStop") return m_share->stopScreenShare();
            if (op == "shareSubscribe")
                return m_share->subscribeScreenShare(Number<uint32_t>(cmd, "uid", 0),
                                                     static_cast<mtg::MtgVideoProfileType>(Number<int>(cmd, "profile", 2)));
            if (op == "shareUnsubscribe") return m_share->unsubscribeScreenShare(Number<uint32_t>(cmd, "uid", 0));
        }
        if (op.rfind("wb", 0) == 0) {
            if (!m_wb) return 6;
            if (op == "wbOpen") {
                uint64_t id = 0;
                // The board is created under the given name, "plan" by default, and then shown on
                // the canvas. "id" goes into the answer whatever the result, so a failed show
                // still reports the created board.
                int r = m_wb->addWhiteboard(&id, Text(cmd, "name", "plan").c_str(), true);
                if (r == 0) r = _show(id);
                answer["id"] = id;
                return r;
            }
            if (op == "wbShow") return _show(Number<uint64_t>(cmd, "id", 0));
            // Without "id" the shown board is closed. A close does not change m_shown, so a second
            // wbClose without "id" names the same board again.
            if (op == "wbClose") return m_wb->removeWhiteboard(Number<uint64_t>(cmd, "id", m_shown));
            if (op == "wbList") {
                uint32_t count = 0;
                int r = m_wb->getWhiteboardCount(&count);
                json ids = json::array();
                // The loop does not run if the count could not be read, leaving "ids" empty. Ids
                // whose lookup fails are left out, so "ids" may be shorter than the count.
                for (uint32_t i = 0; r == 0 && i < count; ++i) {
                    uint64_t id = 0;
                    if (m_wb->getWhiteboardIdByIdx(&id, i) == 0) ids.push_back(id);
                }
                answer["ids"] = ids;
                return r;
            }
            if (op == "wbSync") {
                // Publishes this participant's view as module 2: the board (the shown one by
                // default) and page 1 by default. The rectangle's right and bottom come from
                // "width" and "height", 1920 by 1080 unless given.
                mtg::MtgSyncInfo info;
                info.module = 2;
                info.documentId = Number<uint64_t>(cmd, "id", m_shown);
                info.pageId = Number<uint64_t>(cmd, "page", 1);
                info.right = Number<int32_t>(cmd, "width", 1920);
                info.bottom = Number<int32_t>(cmd, "height", 1080);
                return m_wb->setMtgSyncInfo(&info);
            }
            if (op == "wbDraw") return _draw(cmd, answer);
        }
        if (op.rfind("record", 0) == 0) {
            if (!m_record) return 6;
            if (op == "recordStart")
                return m_record->start(Text(cmd, "profile", "{}").c_str(),
                                       static_cast<mtg::MtgSvrRecordLayoutType>(Number<int>(cmd, "layout", 1)));
            if (op == "recordPause") return m_record->pause();
            if (op == "recordResume") return m_record->resume();
            if (op == "recordStop") return m_record->stop();
            if (op == "recordLayout") return m_record->setLayout(Text(cmd, "json").c_str());
        }
        if (op.rfind("live", 0) == 0) {
            if (!m_live) return 6;
            if (op == "liveStart") {
                bool intranet = cmd.contains("intranet") ? cmd.at("intranet").get<bool>() : false;
                return m_live->start(Text(cmd, "profile", "{}").c_str(), intranet);
            }
            if (op == "liveStop") return m_live->stop();
            if (op == "liveLayoutType")
                return m_live->setLayoutType(static_cast<mtg::MtgLiveLayoutType>(Number<int>(cmd, "type", 1)));
            if (op == "liveLayout") return m_live->setLayoutInfo(Text(cmd, "json").c_str());
        }
        answer["error"] = "unknown op";
        return 3;
    }

    int _show(uint64_t id) {
        // Each show adds a canvas under m_canvas's address and binds the board to it. m_shown
        // changes only when both calls succeed, so a failed show leaves wbClose and wbSync on the
        // earlier board.
        int r = m_wb->addCanvas(&m_canvas);
        if (r == 0) r = m_wb->setCanvasWhiteboard(&m_canvas, id, "#ffffffff");
        if (r == 0) m_shown = id;
        return r;
    }

    int _draw(const json& cmd, json& answer) {
        mtg::IMtgAnnotation* ant = nullptr;
        // The annotation is that of the canvas _show binds. A non-zero result is returned as is,
        // and success with no annotation gives 6.
        int r = m_wb->getAnnotation(&m_canvas, &ant);
        if (r != 0 || !ant) return r ? r : 6;
        auto* ex = static_cast<mtg::IMtgAnnotationEx*>(ant);
        // Both arms of the conditional yield a json value, so the points are a temporary copy
        // whose life the reference extends. A missing or empty "points" gives 3.
        const json& pts = cmd.contains("points") ? cmd.at("points") : json::array();
        if (!pts.is_array() || pts.empty()) return 3;
        mtg::MtgStroke s;
        // Defaults are type 1, owner uid 0, colour 0xff0000 and width 0.
        s.strokeType = Number<uint16_t>(cmd, "type", 1);
        s.strokeOwnerId = Number<uint32_t>(cmd, "uid", 0);
        s.attr1 = Number<uint32_t>(cmd, "color", 0xff0000u);
        s.attr2 = Number<uint32_t>(cmd, "width", 0);
        // The stroke grows one point at a time: the first point goes through addStroke, and each
        // later one through appendStroke with all points so far. For example,
        // [[0,0],[10,0],[10,10]] makes addStroke with one point, then appendStroke with two and
        // then with three. A malformed point returns 3 after the points before it have already
        // been sent.
        for (size_t i = 0; i < pts.size(); ++i) {
            if (!pts[i].is_array() || pts[i].size() < 2 || !pts[i][0].is_number_integer() ||
                !pts[i][1].is_number_integer())
                return 3;
            s.points.push_back(mtg::PointTrack{pts[i][0].get<int32_t>(), pts[i][1].get<int32_t>(), 0, 0});
            r = i == 0 ? ex->addStroke(&s) : ex->appendStroke(&s);
            if (r != 0) return r;
        }
        // The answer's "index" is the stroke's strokeIndex as it stands after the add and append
        // calls.
        answer["index"] = s.strokeIndex;
        return 0;
    }

    void _stroke(const char* ev, uint64_t doc, uint64_t page, const mtg::MtgStroke* s) {
        // A null stroke prints nothing; of each point only x and y are printed.
        if (!s) return;
        json pts = json::array();
        for (const auto& p : s->points) pts.push_back({p.x, p.y});
        m_print({{"ev", ev}, {"doc", doc}, {"page", page}, {"uid", s->strokeOwnerId}, {"index", s->strokeIndex},
                 {"type", s->strokeType}, {"points", pts}});
    }

    std::function<void(const json&)> m_print;
    mtg::IMtgAudioDeviceManager* m_audio = nullptr;
    mtg::IMtgVideoDeviceManager* m_video = nullptr;
    mtg::IMtgScreenShare* m_share = nullptr;
    mtg::IMtgWhiteboard* m_wb = nullptr;
    mtg::IMtgSvrRecord* m_record = nullptr;
    mtg::IMtgLive* m_live = nullptr;
    // Only the address of this char is used, as the handle of the canvas that _show adds and _draw
    // reads.
    char m_canvas = 0;  // the peer's one whiteboard canvas
    // The board last shown successfully, 0 until then; it is the default "id" of wbClose and
    // wbSync.
    uint64_t m_shown = 0;
};

}  // namespace dravonpeer
