// The ports the running services were bound to, by service name, for services that point clients at
// each other (the web join names the session server and the media relay).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace devserver {

void RecordServicePort(const std::string& name, int port);
// The bound port of a service, or -1 when it is not running (yet).
int ServicePort(const std::string& name);

// Test hooks a service offers to the web side's /hook/... paths (only with --test-hooks), by name. A hook
// is called on a web worker thread, does its work on the service's own thread and returns how many things
// it acted on, or -1 when it could not do it. A null hook removes the name.
using TestHook = std::function<int(uint64_t arg)>;
void RecordTestHook(const std::string& name, TestHook hook);
// The hook's result, or -1 when there is no such hook.
int RunTestHook(const std::string& name, uint64_t arg);

}  // namespace devserver
