// The ports the running services were bound to, by service name, for services that point clients at
// each other (the web join names the session server and the media relay).
#pragma once

#include <string>

namespace devserver {

void RecordServicePort(const std::string& name, int port);
// The bound port of a service, or -1 when it is not running (yet).
int ServicePort(const std::string& name);

}  // namespace devserver
