// Decides whether the media engine starts with hardware video and whether a device configuration is fetched
// from the collaboration service. In this system neither happens: the manager answers "not supported".
#pragma once

#include <functional>
#include <string>

#include "rtutil/RtThread.h"
#include "rtutil/sigslot.h"

namespace tyx {

class CRestApiImpl;

class CTyxDeviceConfigManager : public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    using Callback = std::function<void(int result, int aecMode, int videoHw)>;

    explicit CTyxDeviceConfigManager(CRtThread* thread) : m_thread(thread) {}
    ~CTyxDeviceConfigManager() override { disconnect_all(); }

    int isNeedGetDeviceConfig(bool& need, int& aecMode, int& videoHw);
    int webApiGetDeviceConfig(CRestApiImpl* api, std::string& url, Callback callback);
    void onRestApiGetDeviceConfig(int result, std::string& body);
    int getVideoHw() const { return 0; }
    void uninit() { m_callback = nullptr; }

private:
    [[maybe_unused]] CRtThread* m_thread;
    Callback m_callback;
};

}  // namespace tyx
