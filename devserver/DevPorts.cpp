/*
 * Keeps two process-wide tables by name, bound service ports and test hooks, behind a single mutex
 * so services on different threads can write and read them. The maps are function-local statics
 * made on first use. A later record under the same name replaces the earlier one.
 */
#include "DevPorts.h"

#include <map>
#include <mutex>

namespace devserver {

namespace {
std::mutex g_mutex;
std::map<std::string, int>& _ports() {
    static std::map<std::string, int> ports;
    return ports;
}
std::map<std::string, TestHook>& _hooks() {
    static std::map<std::string, TestHook> hooks;
    return hooks;
}
}  // namespace

void RecordServicePort(const std::string& name, int port) {
    std::lock_guard<std::mutex> g(g_mutex);
    _ports()[name] = port;
}

int ServicePort(const std::string& name) {
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = _ports().find(name);
    return it == _ports().end() ? -1 : it->second;
}

void RecordTestHook(const std::string& name, TestHook hook) {
    std::lock_guard<std::mutex> g(g_mutex);
    if (hook) {
        _hooks()[name] = std::move(hook);
    } else {
        _hooks().erase(name);
    }
}

// The hook is copied under the lock and called after the lock is released. A slow hook therefore
// blocks no one else, and a hook that records hooks itself does not deadlock on the non-recursive
// mutex.
int RunTestHook(const std::string& name, uint64_t arg) {
    TestHook hook;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        auto it = _hooks().find(name);
        if (it == _hooks().end()) return -1;
        hook = it->second;
    }
    return hook(arg);
}

}  // namespace devserver
