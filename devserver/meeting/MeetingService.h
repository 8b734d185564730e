// The meeting service's web interface (/api/v5.0/...): create, join, close, host password, lock, meeting
// information, the host's sorted participant list and the site check (siteValidation, answered 200 to
// every signed request: this service is the site). Plain functions of a request's method, name, query and
// body, so tests call them without a socket; HttpService.cpp wires them to the web side.
//
// Every request is signed: "siteToken" is the lower-case hex MD5 of the site secret, "nonce" and "curTime" in
// decimal. A wrong token is refused with "code" 401. "curTime" more than kMaxClockSkew away from the server's
// clock is refused (401) too, except 0 on the four requests that carry the conference server's time (close,
// host password, meeting information, sorted list), which a client sends before it has that time.
//
// Answers are HTTP 200 with {"code":N,"msg":...}: 200 done, 400 malformed request, 401 signature or time
// refused, 403 refused (locked, wrong password, not a participant), 404 no such meeting, 429 too many wrong
// host passwords, 500 the store failed. Bodies above kMaxMeetingBodyBytes get HTTP 413 from the web side.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "http/HttpHandlers.h"
#include "meeting/MeetingStore.h"

namespace devserver {

constexpr int64_t kMaxClockSkew = 300;                     // seconds
constexpr size_t kMaxMeetingBodyBytes = 512 * 1024;
constexpr size_t kMaxSiteBodyBytes = 8 * 1024;             // the site page's join and link bodies
constexpr size_t kMaxMeetingText = 256;                    // names, topic, site key
constexpr size_t kMaxMeetingPassword = 64;
constexpr size_t kMaxSortedListBytes = 100 * 1024;         // the decoded list text
constexpr size_t kMaxUserTypes = 1024;
constexpr int kMaxBroadcastNumber = 64;                    // "audioNumber", "videoNumber"
constexpr int kMaxWhiteboardPages = 100;                   // the "wbNumber" option
constexpr int kHostPwdTriesPerMinute = 10;                // wrong host passwords per caller and meeting
constexpr int kMeetingPwdTriesPerMinute = 10;             // wrong meeting passwords per caller and meeting
// Join links: live access codes per caller (a proven uid, or the address of a caller with the host password),
// and of the whole service.
constexpr size_t kMaxAccessCodesPerCaller = 50;
constexpr size_t kMaxAccessCodes = 10000;
// A signed request seen within the freshness window is refused a second time: at most this many are kept (a
// busy service answers 429 rather than forget one early). Requests with curTime 0 (no time to expire by) are
// kept the last kMaxTimelessNonces of them. A request is its signature and its whole text: the application
// draws its nonce from 101 values and the meeting core may sign two requests of one second alike, so two
// different requests may carry one signature.
constexpr size_t kMaxRememberedNonces = 1u << 20;
constexpr size_t kMaxTimelessNonces = 1u << 16;
// A stored sorted list nests at most this deep (arrays and objects); deeper ones are refused.
constexpr int kMaxSortedListDepth = 32;
// The close reason of a conference closed by its host (the engines report it as 302).
constexpr uint32_t kCloseReasonClosedByHost = 40024;

struct MeetingRequest {
    std::string method;  // "GET", "POST", "DELETE"
    std::string name;    // the path's last segment: "createMeeting", ...
    std::string query;   // without the "?"
    std::string body;
    std::string peer;  // the caller's address, for the counts of wrong host passwords of callers without proof
};

class CMeetingService {
public:
    // `rooms` makes the meetings' rooms and their keys; `tickets` (may be null) signs media tickets. The site
    // secret is the setting shared with the client (platform/include/site/SiteSecret.h).
    CMeetingService(std::shared_ptr<CMeetingStore> store, std::shared_ptr<CRoomBook> rooms,
                    std::shared_ptr<const CMediaTicketKey> tickets, std::string siteSecret);

    // `targets` tells where joiners go (this web side, the session server, the media relay).
    HttpReply Handle(const MeetingRequest& request, const JoinTargets& targets);

    // Makes a meeting without a request (the devserver's --ready-meeting): host user name "host", the topic
    // given, a fresh host password; a ready meeting of the same topic and options already in the store is
    // taken instead. false with `error` when it cannot be stored.
    // `options` ("KEY=VALUE" each) are checked as createMeeting's options are.
    bool CreateReadyMeeting(const std::string& topic, MeetingRecord& out, std::string& error,
                            const std::vector<std::string>& options = {});

    // The meeting options among `values` (texts read as numbers when `form`): the switches "handsUp",
    // "desktopSharing", "showMeetingInfo", "reqHost", "layoutAutoAndFixed", "mcChat", "audioReplace" (0 or 1,
    // true or false), "industryVersion" (0-255), "wbNumber" (0-100) and "syncMode" (the sync types offered:
    // "0", "1", "0,1" or "1,0"). `out` gets them as a JSON object; false with `bad` naming the first bad one.
    static bool ReadMeetingOptions(const nlohmann::json& values, bool form, nlohmann::json& out, std::string& bad);

    // The site page's join (POST /site/join): the body {"meetingId", "meetingPwd", "displayName", "userName"}
    // joins as joinMeeting does (the meeting password checked and its wrong guesses counted for `peer`),
    // without a signature: the page is this service's own. The answer is joinMeeting's.
    HttpReply SiteJoin(const std::string& body, const JoinTargets& targets, const std::string& peer = std::string());
    // The site page's join link (POST /site/link): the join fields of SiteJoin's body, kept for 24 hours under
    // a fresh access code; the answer's "link" is "ovmtg5://join?v=1&site=<site>&accessCode=<code>". Only a
    // participant of the meeting ("uid" and "roomKey") or a caller with its host password ("hostPwd") makes
    // one; at most kMaxAccessCodesPerCaller live codes per caller.
    HttpReply SiteLink(const std::string& body, const std::string& site, const std::string& peer = std::string());
    // The site page's question after its participant left (GET /site/state/<meetingId>/<uid>): {"ended":true}
    // when the meeting's conference was closed or nobody but that participant is in it, else false; 404 for
    // no such meeting.
    HttpReply SiteMeetingState(uint64_t meetingId, uint64_t uid);
    // An access code for the join fields `join` (empty: none), counted for `caller`.
    std::string MakeAccessCode(const nlohmann::json& join, const std::string& site, const std::string& caller,
                               std::string& link);
    // For the chat service: whether uid is a present participant of the open meeting whose room is `roomId`,
    // with the meeting's chat on; `name` gets its display name as this service keeps it. false with `why`.
    bool ChatMember(uint64_t roomId, uint64_t uid, std::string& name, std::string& why);
    // Whether `uid` is a participant of the meeting of room `roomId` (its display name in `name`).
    bool MeetingParticipantOfRoom(uint64_t roomId, uint64_t uid, std::string& name);
    // The meeting made by CreateReadyMeeting (0: none).
    uint64_t ReadyMeetingId() const { return m_readyMeetingId; }

    // The clock of the freshness check, for tests (Unix seconds).
    void SetClock(std::function<int64_t()> now) { m_now = std::move(now); }

    // The room name of a meeting's conference in the room book.
    static std::string RoomName(uint64_t meetingId, uint32_t generation);

private:
    struct Params;
    HttpReply _createMeeting(const Params& p);
    HttpReply _joinMeeting(const Params& p, const JoinTargets& targets, const std::string& peer);
    HttpReply _meetingControl(const Params& p);
    HttpReply _checkHostPwd(const Params& p, const JoinTargets& targets, const std::string& peer);
    // The meeting token of a participant: its room key vouches for `who.role`. false when no room was made.
    bool _meetingToken(const MeetingRecord& m, const MeetingParticipant& who, const JoinTargets& targets,
                       nlohmann::json& token, uint64_t& roomId);
    // Who the caller proves to be: its "uid" with the "roomKey" of the meeting token this service gave it
    // (a key of the meeting's present room, for that uid). None: neither was given; Refused with `why`;
    // Failed: the store failed (`r` is the answer); Ok: `who` as the store keeps it (its role is the store's).
    enum class Proof { None, Refused, Failed, Ok };
    Proof _prove(Params& p, const MeetingRecord& m, MeetingParticipant& who, std::string& why, HttpReply& r);
    // uid's display name and its meeting's options when it is a participant of the meeting of room `roomId` (its
    // present conference), present in it now when `present`.
    bool _participantOfRoom(uint64_t roomId, uint64_t uid, bool present, std::string& name, std::string& options);
    HttpReply _lockMeeting(const Params& p);
    HttpReply _getMeetingInfo(const Params& p);
    HttpReply _getSortedUserList(const Params& p);
    HttpReply _setSortedUserList(const Params& p);
    // 0 when the signature and time hold, else the refusal's code with `why`.
    // `request` is the endpoint's name and the request's text (query or body): what a replay repeats.
    int _checkSignature(const Params& p, bool serverTime, const std::string& request, std::string& why);
    // Wrong passwords ("host " or "meeting " before the caller) are counted per meeting for the caller: its
    // proven uid, else its address.
    bool _triesLeft(uint64_t meetingId, const std::string& caller, int perMinute);
    void _tryFailed(uint64_t meetingId, const std::string& caller);
    bool _hostPwdTriesLeft(uint64_t meetingId, const std::string& caller) {
        return _triesLeft(meetingId, "host " + caller, kHostPwdTriesPerMinute);
    }
    void _hostPwdFailed(uint64_t meetingId, const std::string& caller) { _tryFailed(meetingId, "host " + caller); }

    std::atomic<uint64_t> m_readyMeetingId{0};
    std::shared_ptr<CMeetingStore> m_store;
    std::shared_ptr<CRoomBook> m_rooms;
    std::shared_ptr<const CMediaTicketKey> m_tickets;
    std::string m_secret;
    std::function<int64_t()> m_now;
    std::mutex m_triesMutex;
    // Access codes of join links: code -> the join fields, their expiry (Unix seconds) and who made it.
    struct AccessCode {
        std::string body;
        int64_t expiry = 0;
        std::string caller;
    };
    std::mutex m_codesMutex;
    std::map<std::string, AccessCode> m_accessCodes;
    HttpReply _getPermissions(const Params& p, const JoinTargets& targets, const std::string& peer);
    // Held while the host role moves and while a join is given its role: one host at a time.
    std::mutex m_hostMutex;
    std::map<std::pair<uint64_t, std::string>, std::pair<int64_t, int>> m_hostPwdFailures;  // (meeting, caller) -> (minute, failures)
    // Signed requests already answered: (curTime, digest of nonce and request) within the window, and the
    // digests of those of curTime 0 in arrival order.
    std::mutex m_nonceMutex;
    std::set<std::pair<int64_t, std::string>> m_seenNonces;
    std::set<std::string> m_timelessNonces;
    std::deque<std::string> m_timelessOrder;
};

// Form encoding as the client does it: letters, digits, "-", "." and "_" kept, space as "+", every other
// byte "%XX" (upper-case hex).
std::string MeetingFormEncode(const std::string& text);
// Its reverse for one name or value; false for a "%" without two hex digits.
bool MeetingFormDecode(const std::string& text, std::string& out);
// The lower-case hex MD5 of secret, nonce and curTime in decimal: the request's "siteToken".
std::string MeetingSiteToken(const std::string& secret, int64_t nonce, uint64_t curTime);
// A JSON object whose objects (at every depth) name each member once; false for anything else (a member given
// twice is refused, never "the last one wins").
bool ParseJsonObjectStrict(const std::string& text, nlohmann::json& out);

}  // namespace devserver
