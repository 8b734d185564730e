// tyx_demo's whiteboard and annotation side: commands that open a whiteboard, draw, undo, clear and close it,
// and a JSON line for everything others draw. One canvas shows one whiteboard at a time: the one last opened
// here, else the first one another participant opens.
//
// Commands (each answers {"op":..,"ret":..}):
//   {"op":"wbOpen","name":"plan"}                 open a whiteboard and show it ("id" in the answer)
//   {"op":"wbShow","id":N}                        show another whiteboard
//   {"op":"wbDraw","points":[[x,y],...],"type":1} draw a stroke: added with its first point, then grown point
//                                                 by point ("step_us" between points, default 0; with
//                                                 "stamp":true each point's extra2 is the send time, see
//                                                 Now())
//   {"op":"wbUndo"}  {"op":"wbRedo"}  {"op":"wbClear","uid":0}  {"op":"wbClose","id":N (default: shown)}
//   {"op":"wbList"}                               the whiteboards of the room ("ids")
//   {"op":"asCanvas","antId":N}                   a canvas on the annotation of a shared screen
//   {"op":"asDraw","antId":N,"points":[[x,y],...]} draw on it
// Events: whiteboardAdd, whiteboardRemove, strokeAdd, strokeAppend, strokeModify, strokeRemove,
// removeAllStroke, strokeCount, antBgPicAdd, startAnnotation, stopAnnotation.
// The annotation of shared screens goes through the screen-share interface (its annotation canvases and
// handler); startAnnotation and stopAnnotation come from the share's event handler, which hands them here.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>

#include "engine/TyxEngineImpl.h"
#include "tyx/ITyxScreenShare.h"
#include "tyx/ITyxWhiteboard.h"

namespace tyxdemo {

using nlohmann::json;

class AnnotationDemo : public tyx::ITyxWhiteboardEvHandler, public tyx::ITyxAnnotationEvHandler {
public:
    explicit AnnotationDemo(std::function<void(const json&)> print) : m_print(std::move(print)) {}

    // After initialize, before the join.
    void Attach(tyx::ITyxEngine* engine) {
        m_engine = static_cast<tyx::CTyxEngineImpl*>(engine);
        void* wb = nullptr;
        if (engine->getInterface(tyx::TYX_IID_WHITEBOARD, &wb) != 0 || !wb) return;
        m_wb = static_cast<tyx::ITyxWhiteboard*>(wb);
        m_wb->setEventHandler(this);
        m_wb->setAnnotationEventHandler(this);
        void* share = nullptr;
        if (engine->getInterface(tyx::TYX_IID_SCREEN_SHARE, &share) == 0 && share) {
            m_share = static_cast<tyx::ITyxScreenShare*>(share);
            m_share->setAnnotationEventHandler(this);
        }
    }
    void Detach() {
        if (m_share) m_share->setAnnotationEventHandler(nullptr);
    }
    // Runs one command; false when the op is not one of these.
    bool Handle(const json& cmd) {
        const std::string op = cmd.value("op", "");
        if (op.rfind("wb", 0) != 0 && op.rfind("as", 0) != 0) return false;
        if (!m_wb) {
            m_print({{"op", op}, {"ret", 6}});
            return true;
        }
        json answer{{"op", op}};
        int r = -1;
        if (op == "wbOpen") {
            uint64_t id = 0;
            std::string name = cmd.value("name", "demo");
            r = m_wb->addWhiteboard(&id, name.c_str(), true);
            if (r == 0) r = _show(id);
            answer["id"] = id;
        } else if (op == "wbShow") {
            r = _show(cmd.value("id", uint64_t{0}));
        } else if (op == "wbDraw" || op == "asDraw") {
            tyx::ITyxAnnotation* ant = nullptr;
            if (op == "wbDraw") {
                m_wb->getAnnotation(&m_canvas, &ant);
            } else if (m_share) {
                m_share->getAnnotation(&m_shareCanvas, &ant);
            }
            r = _draw(static_cast<tyx::ITyxAnnotationEx*>(ant), cmd, answer);
        } else if (op == "wbUndo" || op == "wbRedo" || op == "wbClear") {
            tyx::ITyxAnnotation* ant = nullptr;
            r = m_wb->getAnnotation(&m_canvas, &ant);
            if (r == 0)
                r = op == "wbUndo"   ? ant->undo()
                    : op == "wbRedo" ? ant->redo()
                                     : ant->clear(cmd.value("uid", 0u));
        } else if (op == "wbClose") {
            r = m_wb->removeWhiteboard(cmd.value("id", m_shown.load()));
        } else if (op == "wbList") {
            uint32_t count = 0;
            r = m_wb->getWhiteboardCount(&count);
            json ids = json::array();
            for (uint32_t i = 0; i < count; ++i) {
                uint64_t id = 0;
                if (m_wb->getWhiteboardIdByIdx(i, &id) == 0) ids.push_back(id);
            }
            answer["ids"] = ids;
        } else if (op == "asCanvas") {
            r = m_share ? m_share->addAnnotationCanvas(&m_shareCanvas, cmd.value("antId", uint64_t{0})) : 5;
        } else {
            answer["error"] = "unknown op";
        }
        answer["ret"] = r;
        m_print(answer);
        return true;
    }

    // tyx::ITyxWhiteboardEvHandler
    void onWhiteboardAdd(uint32_t uid, uint64_t id, uint32_t width, uint32_t height, const char* name,
                         bool share) override {
        m_print({{"ev", "whiteboardAdd"},
                 {"uid", uid},
                 {"id", id},
                 {"width", width},
                 {"height", height},
                 {"name", name ? name : ""},
                 {"share", share}});
        if (m_shown == 0) _show(id);
    }
    void onWhiteboardRemove(uint64_t id) override {
        m_print({{"ev", "whiteboardRemove"}, {"id", id}});
        if (id == m_shown) m_shown = 0;
    }
    // tyx::ITyxAnnotationEvHandler
    void onStrokeAdd(uint64_t doc, uint64_t page, tyx::TyxStroke* s) override {
        _stroke("strokeAdd", doc, page, s);
    }
    void onStrokeAppend(uint64_t doc, uint64_t page, tyx::TyxStroke* s) override {
        _stroke("strokeAppend", doc, page, s);
    }
    void onStrokeModify(uint64_t doc, uint64_t page, tyx::TyxStroke* s) override {
        _stroke("strokeModify", doc, page, s);
    }
    void onStrokeRemove(uint64_t doc, uint64_t page, uint32_t uid, uint32_t index) override {
        m_print({{"ev", "strokeRemove"}, {"doc", doc}, {"page", page}, {"uid", uid}, {"index", index}});
    }
    void onRemoveAllStroke(uint64_t doc, uint64_t page) override {
        m_print({{"ev", "removeAllStroke"}, {"doc", doc}, {"page", page}});
    }
    void onAntBgPicAdd(uint32_t uid, uint64_t doc, uint64_t page, const char* path) override {
        struct stat st {};
        bool ok = path && stat(path, &st) == 0;
        m_print({{"ev", "antBgPicAdd"},
                 {"uid", uid},
                 {"doc", doc},
                 {"page", page},
                 {"path", path ? path : ""},
                 {"size", ok ? static_cast<int64_t>(st.st_size) : -1}});
    }
    void onStrokeCountChange(uint64_t doc, uint64_t page, uint32_t undo, uint32_t redo) override {
        m_print({{"ev", "strokeCount"}, {"doc", doc}, {"page", page}, {"undo", undo}, {"redo", redo}});
    }
    void OnStartAnnotation(uint32_t uid, uint64_t antId, uint32_t width, uint32_t height) {
        m_print({{"ev", "startAnnotation"},
                 {"uid", uid},
                 {"antId", antId},
                 {"width", width},
                 {"height", height}});
    }
    void OnStopAnnotation(uint32_t uid, uint64_t antId) {
        m_print({{"ev", "stopAnnotation"}, {"uid", uid}, {"antId", antId}});
    }

    // The monotonic clock in microseconds, low 32 bits: the same clock in every process of the machine.
    static uint32_t Now() {
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }

private:
    int _show(uint64_t id) {
        int r = m_wb->addCanvas(&m_canvas);
        if (r == 0) r = m_wb->setCanvasWhiteboard(&m_canvas, id, "#ffffffff");
        if (r == 0) m_shown = id;
        return r;
    }
    int _draw(tyx::ITyxAnnotationEx* ant, const json& cmd, json& answer) {
        if (!ant) return 3;
        const json& pts = cmd.contains("points") ? cmd["points"] : json::array();
        if (!pts.is_array() || pts.empty()) return 3;
        tyx::TyxStroke s;
        s.strokeType = cmd.value("type", 1);
        RtRunOnThreadSyn(m_engine->engineThread(), [&] {  // the local user lives on the engine thread
            s.strokeOwnerId = m_engine->localUser().uid;
            return 0;
        });
        s.attr1 = cmd.value("color", 0xff0000u);
        s.content = cmd.value("text", "");
        int step = cmd.value("step_us", cmd.value("step_ms", 0) * 1000);
        bool stamp = cmd.value("stamp", false);
        auto next = std::chrono::steady_clock::now();
        for (size_t i = 0; i < pts.size(); ++i) {
            if (!pts[i].is_array() || pts[i].size() < 2 || !pts[i][0].is_number() || !pts[i][1].is_number())
                return 3;
            if (step > 0 && i > 0) {
                next += std::chrono::microseconds(step);
                std::this_thread::sleep_until(next);
            }
            s.points.push_back(
                tyx::PointTrack{pts[i][0].get<int32_t>(), pts[i][1].get<int32_t>(), 0, stamp ? Now() : 0u});
            int r = i == 0 ? ant->addStroke(&s) : ant->appendStroke(&s);
            if (r != 0) return r;
        }
        answer["index"] = s.strokeIndex;
        return 0;
    }
    void _stroke(const char* ev, uint64_t doc, uint64_t page, tyx::TyxStroke* s) {
        uint32_t now = Now();
        json pts = json::array();
        for (const auto& p : s->points) pts.push_back({p.x, p.y});
        json line{{"ev", ev},
                  {"doc", doc},
                  {"page", page},
                  {"uid", s->strokeOwnerId},
                  {"index", s->strokeIndex},
                  {"type", s->strokeType},
                  {"content", s->content},
                  {"points", pts}};
        if (!s->points.empty() && s->points.back().extra2) {
            line["stamp"] = s->points.back().extra2;
            line["t"] = now;
        }
        m_print(line);
    }

    std::function<void(const json&)> m_print;
    tyx::CTyxEngineImpl* m_engine = nullptr;
    tyx::ITyxScreenShare* m_share = nullptr;
    tyx::ITyxWhiteboard* m_wb = nullptr;
    char m_canvas = 0;       // the whiteboard canvas handle
    char m_shareCanvas = 0;  // the shared-screen annotation canvas handle
    std::atomic<uint64_t> m_shown{0};
};

}  // namespace tyxdemo
