// The meeting service's web client: one task per request on a "network" thread, replies on the engine
// thread. Reference counted: the engine object holds one reference, each running task another.
#pragma once

#include "mtg/MtgTypes.h"
#include "rtutil/RtReferenceControl.h"

namespace mtg {

class CMtgRestApiImpl : public CRtReferenceControl {
public:
    CMtgRestApiImpl() = default;

    // The proxy the requests go through (type 1 SOCKS5, anything else none).
    void setProxyInfo(const MtgProxyInfo& info) { m_proxy = info; }
    const MtgProxyInfo& proxyInfo() const { return m_proxy; }
    // No reply of a task started so far is delivered any more.
    void clearAllTask() { ++m_generation; }

protected:
    ~CMtgRestApiImpl() override = default;

private:
    MtgProxyInfo m_proxy;
    uint32_t m_generation = 0;
};

}  // namespace mtg
