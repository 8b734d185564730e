// The list of services the devserver runs, in start order.
#pragma once

#include <memory>
#include <vector>

#include "DevOptions.h"
#include "DevService.h"

namespace devserver {

std::vector<std::unique_ptr<IDevService>> MakeServices(const DevOptions& options);

}  // namespace devserver
