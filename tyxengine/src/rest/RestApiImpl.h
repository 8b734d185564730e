// The collaboration service's web requests: the room join, run on a short-lived "network" worker and
// answered on the thread that asked.
#pragma once

#include <cstdint>
#include <string>

#include "rtutil/RtReferenceControl.h"
#include "rtutil/RtThread.h"
#include "rtutil/sigslot.h"
#include "tyx/TyxRoomTypes.h"

namespace tyx {

inline constexpr const char* kRestApiJoinRoom = "/api/v1/joinRoom";
inline constexpr const char* kRestApiJsonContentType = "application/json;charset='utf-8'";

constexpr int kRestApiOk = 0;
constexpr int kRestApiThreadFailed = 2;
constexpr int kRestApiInvalidArgument = 3;

// The web side's answer to a join (status 200): code, msg and token of a JSON object. They are read in that
// order; a missing or mistyped one ends the reading (those before it stay) and `error` says why, as it does
// when the body is not a JSON object.
struct TyxJoinRoomReply {
    int code = 0;
    std::string msg;
    std::string token;
    std::string error;
};
TyxJoinRoomReply TyxParseJoinRoomReply(const std::string& body);

class CRestApiImpl : public CRtReferenceControl {
public:
    using ResultSignal = sigslot::signal_with_thread_policy<sigslot::single_threaded, int, std::string&>;

    CRestApiImpl();

    // Copies the record; null changes nothing.
    void setProxyInfo(const TyxProxyInfo* info);
    const TyxProxyInfo& proxyInfo() const { return m_proxy; }
    // Starts a join request: POST of `body` to serverURI + "/api/v1/joinRoom" on a new worker; the answer is
    // emitted on m_sigJoinRoomResult on replyThread, unless a newer request or uninit() made it stale.
    // 0 started, 3 without a reply thread, 2 when no worker could be started.
    int joinRoom(std::string& serverURI, CRtThread* replyThread, const char* body);
    // Silences every answer still in flight.
    void uninit();

    ResultSignal m_sigJoinRoomResult;
    ResultSignal m_sigDeviceConfigResult;  // nothing answers on it yet

protected:
    ~CRestApiImpl() override;

private:
    void _runJoinRoom(const TyxProxyInfo& proxy, const std::string& serverURI, const std::string& body,
                      RT_THREAD_ID replyThreadId, CRtThread* taskThread, uint32_t taskId);
    void _onJoinRoomReply(int code, std::string body, uint32_t taskId);

    TyxProxyInfo m_proxy;
    CRtThread* m_replyThread = nullptr;
    uint32_t m_joinTaskId = 0;
};

}  // namespace tyx
