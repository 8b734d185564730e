// oxem_peer: one participant of a conference, driven by JSON lines on stdin, printing every callback as a
// JSON line on stdout. Tests run several of these (the library is one per process).
//
// Commands (one JSON object per line, "op" names it; every command answers {"op":..,"ret":..}):
//   {"op":"join","servers":"127.0.0.1:P","conf":7,"uid":1,"key":"k","site":1,"siteName":"s"}
//   {"op":"modify","type":3,"action":1,"attrib":0,"path":"/a","data":"text" | "hex":"00ff.." | "size":N,"dw":0,"dw2":0,"dw3":0,"w":0}
//   {"op":"register","prefix":"/a"}   {"op":"unregister","prefix":"/a"}
//   {"op":"send","uid":2,"data":"hi"}  {"op":"owner","path":"/a","data":"hi"}
//   {"op":"check","path":"/a"}  {"op":"option","option":13}  {"op":"leave","type":0}  {"op":"destroy"}
//   {"op":"invite","type":7}   {"op":"echo","id":1}   {"op":"quit"}
// Callbacks: {"cb":"join"|"<prefix>","msg":3,"p1":..,"p2":..,"updates":[{..}]} or with "data" for 4, 5, 6.
// Lines that are not valid commands answer {"error":...}.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "oxem/oxem.h"
#include "rtutil/RtMessageBlock.h"
#include "rtutil/RtThread.h"

using nlohmann::json;

namespace {

// Keeps stdout lines whole: callbacks and command answers may print from different threads.
std::mutex g_outMutex;
// Handle from the last successful join; every later command uses it, and it is 0 until a join
// succeeds.
uint64_t g_conf = 0;
// Each prefix maps to one heap string whose address is the user pointer handed to the library, so
// unregister and re-register pass the same pointer; freed only after shutdown.
std::map<std::string, std::string*> g_prefixes;  // names kept alive for the callback's user pointer

void Print(const json& j) {
    std::lock_guard<std::mutex> lock(g_outMutex);
    // Compact dump; invalid UTF-8 in payload data is replaced instead of throwing, so binary
    // payloads still print.
    std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace);
    // Written and flushed under the lock, so a test that reads line by line never sees half a
    // line.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

json UpdateJson(const OxemUpdate& u) {
    json j{{"type", u.data_type}, {"action", u.action}, {"attrib", u.attrib}, {"priority", u.priority},
           {"path", u.path},      {"uid", u.uid},       {"dw", u.param_dw},   {"dw2", u.param_dw2},
           {"dw3", u.param_dw3},  {"w", u.param_w},     {"writer", u.writer}};
    // Chained blocks are flattened into one string; without a block, data is empty.
    std::string data = u.param_bs ? u.param_bs->FlattenChained() : std::string();
    j["len"] = data.size();
    // len is always reported, the bytes themselves only up to 4096, so large payloads keep lines
    // short.
    if (data.size() <= 4096) j["data"] = data;
    return j;
}

int Callback(void* user, uint64_t conf, short msg, uint64_t p1, uint64_t p2, void* data) {
    // user is one of the strings from g_joinName or PrefixName, which names the callback in the
    // output.
    json j{{"cb", *static_cast<std::string*>(user)}, {"conf", conf}, {"msg", msg}, {"p1", p1}, {"p2", p2}};
    if ((msg == OXEM_MSG_TYPE_RESOURCE_UPDATE) && data) {
        json list = json::array();
        auto* records = static_cast<OxemUpdate*>(data);
        // For resource updates, p2 is the number of records in the array.
        for (uint64_t i = 0; i < p2; ++i) list.push_back(UpdateJson(records[i]));
        j["updates"] = list;
    } else if ((msg == OXEM_MSG_TYPE_LIMITER_RESULT || msg == OXEM_MSG_TYPE_INVITE_SERVER_RESULT) && data) {
        j["updates"] = json::array({UpdateJson(*static_cast<OxemUpdate*>(data))});
    } else if ((msg == OXEM_MSG_TYPE_PEER_MESSAGE || msg == OXEM_MSG_TYPE_SERVER_MESSAGE) && data) {
        j["data"] = static_cast<CRtMessageBlock*>(data)->FlattenChained();
    } else if (msg == OXEM_MSG_TYPE_CLIENT_BUFFER_FULL && data) {
        j["data"] = static_cast<const char*>(data);
    }
    Print(j);
    return 0;
}

std::string g_joinName = "join";

std::string* PrefixName(const std::string& prefix) {
    auto& slot = g_prefixes[prefix];
    if (!slot) slot = new std::string(prefix);
    return slot;
}

int Run(const json& cmd, CRtThread* lib) {
    const std::string op = cmd.value("op", "");
    // Runs fn on the library thread and waits for it, so the lambdas below may capture locals by
    // reference.
    auto onLib = [lib](auto fn) { return RtRunOnThreadSyn(lib, fn); };
    if (op == "join") {
        std::string servers = cmd.value("servers", ""), key = cmd.value("key", "key"), site = cmd.value("siteName", "site");
        uint64_t conf = cmd.value("conf", 0ull), uid = cmd.value("uid", 0ull);
        uint32_t siteId = cmd.value("site", 1u);
        uint64_t h = 0;
        onLib([&] {
            h = oxem_conf_join(servers.c_str(), Callback, &g_joinName, siteId, site.c_str(), conf, uid, "", key.c_str());
            return 0;
        });
        // A failed join keeps the previous handle.
        if (h) g_conf = h;
        return h ? 0 : -1;
    }
    if (op == "modify") {
        OxemUpdate u;
        u.data_type = cmd.value("type", 3);
        u.action = cmd.value("action", 1);
        u.attrib = cmd.value("attrib", 0);
        u.priority = cmd.value("priority", 0);
        u.path = cmd.value("path", "");
        u.param_dw = cmd.value("dw", 0u);
        u.param_dw2 = cmd.value("dw2", 0u);
        u.param_dw3 = cmd.value("dw3", 0u);
        u.param_w = cmd.value("w", 0);
        // size, when present, gives that many x bytes and wins over data; hex, below, wins over
        // both.
        std::string data = cmd.contains("size") ? std::string(cmd.value("size", 0u), 'x') : cmd.value("data", "");
        if (cmd.contains("hex")) {  // binary payloads, two hex digits a byte
            std::string hex = cmd.value("hex", "");
            data.clear();
            // A trailing odd digit is ignored; a pair that sscanf cannot read fails the command
            // with -1.
            for (size_t i = 0; i + 1 < hex.size(); i += 2) {
                unsigned v = 0;
                if (std::sscanf(hex.c_str() + i, "%2x", &v) != 1) return -1;
                data.push_back(static_cast<char>(v));
            }
        }
        // An empty payload leaves param_bs unset.
        if (!data.empty()) u.param_bs = CRtMessageBlock::FromBytes(data.data(), data.size());
        return onLib([&] { return oxem_conf_modify(g_conf, &u); });
    }
    if (op == "register" || op == "unregister") {
        std::string prefix = cmd.value("prefix", "");
        std::string* name = PrefixName(prefix);
        // unregister passes a null callback with the same name pointer.
        return onLib([&] { return oxem_conf_register(g_conf, prefix.c_str(), op == "register" ? Callback : nullptr, name); });
    }
    if (op == "send" || op == "owner") {
        std::string data = cmd.value("data", "");
        // The block lives until this command returns, so it outlasts the synchronous call.
        CRtMessageBlockPtr block(data.empty() ? nullptr : CRtMessageBlock::FromBytes(data.data(), data.size()));
        uint64_t uid = cmd.value("uid", 0ull);
        std::string path = cmd.value("path", "");
        return onLib([&] {
            return op == "send" ? oxem_send_to_peer(g_conf, uid, block.get())
                                : oxem_send_to_owner(g_conf, path.c_str(), block.get());
        });
    }
    if (op == "check") {
        std::string path = cmd.value("path", "");
        return onLib([&] { return oxem_conf_check_path(g_conf, path.c_str()); });
    }
    if (op == "option") {
        int option = cmd.value("option", 0);
        uint32_t v = 0;
        int rc = onLib([&] { return oxem_get_option(g_conf, option, &v, nullptr); });
        Print({{"op", "option"}, {"option", option}, {"value", v}, {"ret", rc}});
        // INT32_MIN tells main the reply is already printed.
        return INT32_MIN;
    }
    if (op == "leave") {
        uint8_t type = cmd.value("type", 0);
        return onLib([&] { return oxem_conf_leave(g_conf, type); });
    }
    if (op == "invite") {
        uint8_t type = cmd.value("type", 0);
        return onLib([&] { return oxem_invite_server(g_conf, type); });
    }
    if (op == "destroy") return onLib([&] { return oxem_conf_destroy(g_conf); });
    if (op == "echo") return 0;
    Print({{"error", "unknown op"}, {"op", op}});
    return INT32_MIN;
}

}  // namespace

int main() {
    // All library calls and the heartbeat timer run on this thread.
    CRtThread* lib = CRtThreadManager::Instance()->GetDefaultNetworkThread();
    CRtTimerWrapper* heartbeat = nullptr;
    int rc = RtRunOnThreadSyn(lib, [&] {
        int r = oxem_init(0);
        heartbeat = new CRtTimerWrapper();
        heartbeat->Schedule([] { oxem_heartbeat(); }, CRtTimeValue::FromMsec(1));
        return r;
    });
    // Tests wait for this line; ready is false when oxem_init failed.
    Print({{"ready", rc == 0}});
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        // Parsed without exceptions: bad JSON comes back as a discarded value, which is not an
        // object.
        json cmd = json::parse(line, nullptr, false);
        if (!cmd.is_object()) {
            Print({{"error", "not a JSON object"}});
            continue;
        }
        std::string op = cmd.value("op", "");
        // quit gets no answer; the loop ends and shutdown follows.
        if (op == "quit") break;
        int r = 0;
        // json::value throws when a field has the wrong type; the command then answers with the
        // error text.
        try {
            r = Run(cmd, lib);
        } catch (const std::exception& e) {
            Print({{"error", e.what()}, {"op", op}});
            continue;
        }
        if (r == INT32_MIN) continue;
        json out{{"op", op}, {"ret", r}};
        // Any command that carries an id gets it back, so echo can mark a point in the output.
        if (cmd.contains("id")) out["id"] = cmd["id"];
        Print(out);
    }
    // The timer is deleted before shutdown, on the library thread, so no heartbeat runs after it.
    RtRunOnThreadSyn(lib, [&] {
        delete heartbeat;
        oxem_shutdown();
        return 0;
    });
    // Names are freed last, once no callback can use them.
    for (auto& [k, v] : g_prefixes) delete v;
    return 0;
}
