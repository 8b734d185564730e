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
#include <tuple>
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
// Wrong passwords of each kind (host, meeting) per meeting from everybody together: past them every caller
// gets 429 until the minute is over (a participant proving itself still rejoins with the meeting password).
constexpr int kPwdTriesPerMeetingPerMinute = 30;
// Entries of the counts of a minute (callers, meetings). Past them a new caller is counted with its meeting
// only, and a new meeting with all the other meetings past them (one shared count).
constexpr size_t kMaxPwdTryCallers = 4096;
constexpr size_t kMaxPwdTryMeetings = 16384;
// Join links: live access codes per caller (a proven uid, or the address of a caller with the host password),
// per meeting, per address in a meeting and of the whole service. The service never holds more than
// kMaxAccessCodes: its last kAccessCodeFloorRoom are for meetings holding fewer than
// kMinAccessCodesPerMeeting, every other meeting's new code is refused (429) before them. A code handed out is
// never taken back (CMeetingStore::AddAccessCode). One address (many honest participants may share one)
// takes at most kMaxAccessCodesPerAddress of a meeting's, so it never takes all of them; the host password's
// caller is counted by its own bound only: the host always gets its links.
constexpr size_t kMaxAccessCodesPerCaller = 50;
constexpr size_t kMaxAccessCodesPerMeeting = 1000;
constexpr size_t kMaxAccessCodesPerAddress = 200;
constexpr size_t kMaxAccessCodes = 10000;
constexpr size_t kMinAccessCodesPerMeeting = 50;
constexpr size_t kAccessCodeFloorRoom = 1000;
// A meeting's places: the participants of its conference in it now, and those who joined in the last
// kPlaceWaitSeconds and have not come in yet (on their way in); one that came and went holds none. A
// conference holds kMaxMeetingPlaces, a newcomer past them gets 403 "meeting full"; of them the participants
// made from one caller's address (IPv4, or an IPv6 /64) hold at most kMaxPlacesPerAddress, a newcomer from it
// past them gets 429 (everyone on one machine comes from one address: a meeting held there takes that many,
// its host among them). Neither bound refuses the host joining by the creator's user name (its address still
// counts it), nor a participant that proves itself (its uid and room key): it gets its own place back, the
// same uid with a fresh token, and makes no new participant.
constexpr size_t kMaxPlacesPerAddress = 200;
constexpr size_t kMaxMeetingPlaces = 1000;
constexpr int64_t kPlaceWaitSeconds = 120;
// A signed request is taken once within the freshness window: the same request again (its kind, nonce,
// curTime and the parameters its kind reads, whatever else is added and in whatever order) is refused. The
// signature covers no parameter, so two people may send the same signing values in the same second (the
// application draws its nonce from 101 values): requests that ask for different things never collide. At
// most kMaxRememberedRequests are kept (a busy service answers 429 rather than forget one early). Requests
// with curTime 0 (no time to expire by) are kept the last kMaxTimelessRequests of them. A join link's request
// that joined nobody gives its use back (the application may ask the same again); one that lacks what it needs
// to join anybody (no such link, a name) is answered so before the record is consulted, and takes nothing.
// Each caller's address (IPv4, or an IPv6 /64) holds at most its share of either record: past it, that
// address's signed requests get 429, nobody else's. Requests with curTime 0 are forgotten
// kTimelessRequestLife after they came (the room keys they may carry have expired by then), never earlier: a
// full record refuses rather than forgets.
constexpr size_t kMaxRememberedRequests = 1u << 20;
constexpr size_t kMaxTimelessRequests = 1u << 16;
constexpr size_t kMaxRememberedRequestsPerAddress = kMaxRememberedRequests / 64;
constexpr size_t kMaxTimelessRequestsPerAddress = kMaxTimelessRequests / 64;
constexpr int64_t kTimelessRequestLife = 24 * 3600;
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
    // An access code for the join fields `join` (their "meetingId"), kept in the store for 24 hours and counted
    // for `caller`, its `address` and the meeting; the link in `link`. Empty when none was made: `refused` is
    // the answer then (429 past a bound, 500 when the store failed).
    // `host`: the caller proved the host password, and is counted by its own bound only.
    std::string MakeAccessCode(const nlohmann::json& join, const std::string& site, const std::string& caller,
                               const std::string& address, std::string& link, HttpReply& refused,
                               bool host = false);
    // For the chat service: whether uid is a present participant of the open meeting whose room is `roomId`,
    // with the meeting's chat on; `name` gets its display name as this service keeps it. false with `why`.
    bool ChatMember(uint64_t roomId, uint64_t uid, std::string& name, std::string& why);
    // Whether `uid` is a participant of the meeting of room `roomId` (its display name in `name`).
    bool MeetingParticipantOfRoom(uint64_t roomId, uint64_t uid, std::string& name);
    // The meeting made by CreateReadyMeeting (0: none).
    uint64_t ReadyMeetingId() const { return m_readyMeetingId; }

    // The clock of the freshness check, for tests (Unix seconds).
    void SetClock(std::function<int64_t()> now) { m_now = std::move(now); }
    // The bounds of live join link codes (kMaxAccessCodesPerCaller, ...); tests make them smaller.
    void SetAccessCodeLimits(const CMeetingStore::AccessCodeLimits& limits) { m_codeLimits = limits; }
    // The bounds of a meeting's places (kMaxPlacesPerAddress, kMaxMeetingPlaces, kPlaceWaitSeconds).
    struct PlaceLimits {
        size_t perAddress = kMaxPlacesPerAddress, perMeeting = kMaxMeetingPlaces;
        int64_t wait = kPlaceWaitSeconds;
    };
    void SetPlaceLimits(const PlaceLimits& limits) { m_placeLimits = limits; }
    // The bounds of the record of signed requests taken (kMaxRememberedRequests, ...); tests make them smaller.
    struct RequestRecordLimits {
        size_t all = kMaxRememberedRequests, perAddress = kMaxRememberedRequestsPerAddress;
        size_t timeless = kMaxTimelessRequests, timelessPerAddress = kMaxTimelessRequestsPerAddress;
    };
    void SetRequestRecordLimits(const RequestRecordLimits& limits) { m_recordLimits = limits; }
    // How a caller's address is counted: an IPv4 address as it is, an IPv6 address by its /64.
    static std::string AddressKey(const std::string& peer);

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
    // 0 when the signature and time hold and the request was not taken before, else the refusal's code with
    // `why`. A join link's permissions request gets the record it took in `linkUse`, to give back when it
    // joined nobody.
    using RequestKey = std::pair<uint64_t, uint64_t>;  // a digest of the request as its kind reads it
    struct LinkUse {
        bool taken = false;
        int64_t curTime = 0;
        RequestKey key;
    };
    // `address` (AddressKey) is what the request is counted for. `lacks`, when given, is asked once the
    // signature and time hold, before the record is consulted: true (the request joins nobody, its answer is
    // made) ends the check with -1 and nothing taken.
    int _checkSignature(const Params& p, bool serverTime, const std::string& endpoint, const std::string& address,
                        std::string& why, LinkUse& linkUse, const std::function<bool()>& lacks = nullptr);
    void _giveBackLinkUse(const LinkUse& use);
    // The join fields a link's follow joins with (the link's, with the follower's names when it has none);
    // false with the answer when it joins nobody: no such link, or a name is needed.
    bool _linkJoinFields(const Params& p, std::string& body, HttpReply& answer);
    // Whether a newcomer from `address` (AddressKey) may have a place in the conference of `m`; else the
    // answer.
    bool _mayTakePlace(const MeetingRecord& m, const std::string& address, bool host, HttpReply& answer);
    // Password tries are counted in one-minute windows per meeting, for the caller (its proven uid, else its
    // address) and, when `meetingWide`, for the meeting too (everybody together). A try is taken before the
    // password is compared (false: none left, answer 429) and given back when the password was right, so
    // concurrent guesses never slip past the count. A full table never stops the counting: a caller that
    // finds no room is counted with its meeting only, a meeting that finds none with every other such meeting.
    enum class PwdKind { Host, Meeting };
    struct PwdTry {
        int64_t minute = 0;
        bool caller = false;   // counted for the caller
        bool meeting = false;  // counted for `meetingKey`
        uint64_t meetingKey = 0;
    };
    bool _takeTry(uint64_t meetingId, PwdKind kind, const std::string& caller, bool meetingWide, PwdTry& taken);
    void _giveBackTry(uint64_t meetingId, PwdKind kind, const std::string& caller, const PwdTry& taken);

    std::atomic<uint64_t> m_readyMeetingId{0};
    std::shared_ptr<CMeetingStore> m_store;
    std::shared_ptr<CRoomBook> m_rooms;
    std::shared_ptr<const CMediaTicketKey> m_tickets;
    std::string m_secret;
    std::function<int64_t()> m_now;
    CMeetingStore::AccessCodeLimits m_codeLimits{kMaxAccessCodesPerCaller, kMaxAccessCodesPerMeeting, kMaxAccessCodes,
                                                 kMinAccessCodesPerMeeting, kMaxAccessCodesPerAddress,
                                                 kAccessCodeFloorRoom};
    PlaceLimits m_placeLimits;
    RequestRecordLimits m_recordLimits;
    std::mutex m_triesMutex;
    // Held while the host role moves and while a join is given its role: one host at a time.
    std::mutex m_hostMutex;
    // Password tries of this minute: (meeting, kind, caller) and (meeting, kind) -> (minute, tries).
    std::map<std::tuple<uint64_t, int, std::string>, std::pair<int64_t, int>> m_callerTries;
    std::map<std::pair<uint64_t, int>, std::pair<int64_t, int>> m_meetingTries;
    // Signed requests already taken: (curTime, request key) within the window, and the keys of curTime 0
    // with the time they came, each with the address (AddressKey) it is counted for; the entries per address.
    std::mutex m_nonceMutex;
    std::map<std::pair<int64_t, RequestKey>, std::string> m_seenRequests;
    std::map<std::string, size_t> m_seenByAddress;
    std::map<RequestKey, std::pair<int64_t, std::string>> m_timelessRequests;
    std::set<std::pair<int64_t, RequestKey>> m_timelessOrder;
    std::map<std::string, size_t> m_timelessByAddress;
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
