/*
 * Device-configuration stubs: both queries return 5 and leave their out-arguments untouched, and
 * the REST callback does nothing.
 */
#include "engine/TyxDeviceConfigManager.h"

namespace tyx {

int CTyxDeviceConfigManager::isNeedGetDeviceConfig(bool&, int&, int&) { return 5; }

int CTyxDeviceConfigManager::webApiGetDeviceConfig(CRestApiImpl*, std::string&, Callback) { return 5; }

void CTyxDeviceConfigManager::onRestApiGetDeviceConfig(int, std::string&) {}

}  // namespace tyx
