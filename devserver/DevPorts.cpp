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

}  // namespace devserver
