// tyx_demo's server recording and live streaming: commands on stdin and the events as JSON lines.
//
//   {"op":"recStart","profile":"720p","layout":1}   {"op":"recPause"}   {"op":"recResume"}   {"op":"recStop"}
//   {"op":"recLayout","json":"{...}"}
//   {"op":"liveStart","profile":"720p","intranet":false}   {"op":"liveStop"}
//   {"op":"liveLayoutType","type":1}   {"op":"liveLayout","json":"{...}"}
// Events: "svrRecordStart", "svrRecordPause", "svrRecordResume", "svrRecordStop", "liveConnecting",
// "liveStart", "liveStop", "liveProfile", "liveLayoutType", "liveLayoutInfo", "liveWarning".
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <utility>

#include "tyx/ITyxEngine.h"
#include "tyx/ITyxLive.h"
#include "tyx/ITyxSvrRecord.h"

namespace tyxdemo {

// Turns record and live commands into calls on the engine's recording and live interfaces, and
// prints both the call results and the callback events through one print function.
class RecordDemo : public tyx::ITyxSvrRecordEvHandler, public tyx::ITyxLiveEvHandler {
public:
    using json = nlohmann::json;
    explicit RecordDemo(std::function<void(const json&)> print) : m_print(std::move(print)) {}

    // Each lookup is optional: if it fails or yields null, that pointer stays null and its
    // commands answer ret -1. Registering this object as the handler means it must stay alive
    // until Detach.
    void Attach(tyx::ITyxEngine* engine) {
        void* out = nullptr;
        if (engine->getInterface(tyx::TYX_IID_SVR_RECORD, &out) == 0 && out) {
            m_record = static_cast<tyx::ITyxSvrRecord*>(out);
            m_record->setEventHandler(this);
        }
        // Resetting out keeps a failed live lookup from reusing the recording interface's pointer.
        out = nullptr;
        if (engine->getInterface(tyx::TYX_IID_LIVE, &out) == 0 && out) {
            m_live = static_cast<tyx::ITyxLive*>(out);
            m_live->setEventHandler(this);
        }
    }
    // Handlers are cleared before the pointers are dropped, so no event reaches this object
    // afterwards.
    void Detach() {
        if (m_record) m_record->setEventHandler(nullptr);
        if (m_live) m_live->setEventHandler(nullptr);
        m_record = nullptr;
        m_live = nullptr;
    }

    // false when the command is none of these.
    bool Handle(const json& cmd) {
        const std::string op = cmd.value("op", "");
        // A missing or non-string key gives an empty string, so {"op":"recLayout"} passes ""
        // rather than null.
        auto text = [&](const char* key) {
            auto it = cmd.find(key);
            return it != cmd.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        // Stays -1 when the needed interface was not found, and that value is still printed.
        int r = -1;
        if (op == "recStart") {
            // Falls back to layout 1 when the key is missing or not an integer, so "layout":"2"
            // gives 1. An integer is cast as it stands.
            int layout = cmd.contains("layout") && cmd["layout"].is_number_integer() ? cmd["layout"].get<int>() : 1;
            if (m_record) r = m_record->start(text("profile").c_str(), static_cast<tyx::TyxSvrRecordLayoutType>(layout));
        } else if (op == "recPause") {
            if (m_record) r = m_record->pause();
        } else if (op == "recResume") {
            if (m_record) r = m_record->resume();
        } else if (op == "recStop") {
            if (m_record) r = m_record->stop();
        } else if (op == "recLayout") {
            if (m_record) r = m_record->setLayout(text("json").c_str());
        } else if (op == "liveStart") {
            // True only for a real boolean true: "intranet":"true" or a missing key gives false.
            const bool intranet = cmd.contains("intranet") && cmd["intranet"].is_boolean() && cmd["intranet"].get<bool>();
            if (m_live) r = m_live->start(text("profile").c_str(), intranet);
        } else if (op == "liveStop") {
            if (m_live) r = m_live->stop();
        } else if (op == "liveLayoutType") {
            // Same fallback as recStart: type 1 unless an integer is given.
            int type = cmd.contains("type") && cmd["type"].is_number_integer() ? cmd["type"].get<int>() : 1;
            if (m_live) r = m_live->setLayoutType(static_cast<tyx::TyxLiveLayoutType>(type));
        } else if (op == "liveLayout") {
            if (m_live) r = m_live->setLayoutInfo(text("json").c_str());
        } else {
            // Returning false with nothing printed lets the caller try its other handlers.
            return false;
        }
        // Every recognised op answers exactly one line, for example {"op":"recPause","ret":-1}
        // when recording is unavailable.
        m_print({{"op", op}, {"ret", r}});
        return true;
    }

    void onSvrRecordStart() override { m_print({{"ev", "svrRecordStart"}}); }
    void onSvrRecordPause() override { m_print({{"ev", "svrRecordPause"}}); }
    void onSvrRecordResume() override { m_print({{"ev", "svrRecordResume"}}); }
    void onSvrRecordStop() override { m_print({{"ev", "svrRecordStop"}}); }
    void onLiveConnecting() override { m_print({{"ev", "liveConnecting"}}); }
    void onLiveStart() override { m_print({{"ev", "liveStart"}}); }
    void onLiveStop() override { m_print({{"ev", "liveStop"}}); }
    // A null profile is printed as an empty string, so no std::string is built from null.
    void onLiveProfile(const char* profile) override { m_print({{"ev", "liveProfile"}, {"profile", profile ? profile : ""}}); }
    void onLiveLayoutType(tyx::TyxLiveLayoutType type) override {
        m_print({{"ev", "liveLayoutType"}, {"type", static_cast<int>(type)}});
    }
    void onLiveLayoutInfo(const char* layout) override {
        m_print({{"ev", "liveLayoutInfo"}, {"json", layout ? layout : ""}});
    }
    void onLiveWarning(int code) override { m_print({{"ev", "liveWarning"}, {"code", code}}); }

private:
    // Receives every answer and event line. It is called from Handle and from the engine's event
    // callbacks.
    std::function<void(const json&)> m_print;
    // Not owned. It is null before Attach and after Detach.
    tyx::ITyxSvrRecord* m_record = nullptr;
    tyx::ITyxLive* m_live = nullptr;
};

}  // namespace tyxdemo
