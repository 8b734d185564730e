#include "SessionService.h"

#include <asio/post.hpp>

#include <chrono>
#include <future>

#include "../DevPorts.h"
#include "ConferenceServer.h"
#include "MeetingStateStore.h"
#include "http/HttpHandlers.h"
#include "meeting/MeetingStore.h"
#include "record/MediaServers.h"

namespace devserver {

CSessionService::CSessionService(const DevOptions& options, std::shared_ptr<CRoomBook> rooms,
                                 std::shared_ptr<media::MediaServers> mediaServers)
    : m_options(options), m_rooms(std::move(rooms)), m_mediaServers(std::move(mediaServers)) {}
CSessionService::~CSessionService() {
    if (m_rooms) {
        m_rooms->SetIdInUse(nullptr);
        m_rooms->SetConferenceCloser(nullptr);
        m_rooms->SetRoleLimiter(nullptr);
    }
}

int CSessionService::Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) {
    ServerOptions so;
    so.refuseInvite = m_options.refuseInvite;
    so.maxConnectionsPerAddress = m_options.maxConnectionsPerAddress;
    if (m_options.sessionQueueMemory) so.maxQueuedBytes = m_options.sessionQueueMemory;
    if (m_options.sessionAddressQueueMemory) so.maxQueuedBytesPerAddress = m_options.sessionAddressQueueMemory;
    if (m_rooms) {
        so.checkJoin = [rooms = m_rooms](uint64_t confId, uint64_t uid, const std::string& key, std::string& why,
                                         uint8_t& role) {
            return rooms->CheckJoin(confId, uid, key, why, role) != CRoomBook::JoinCheck::Refused;
        };
        // A meeting room's keys are the meeting service's, each bound to its participant: any of them proves it.
        so.keysProveHolder = [rooms = m_rooms](uint64_t confId) { return rooms->IsMeetingRoom(confId); };
        so.onPresence = [rooms = m_rooms](uint64_t confId, uint64_t uid, bool present) {
            rooms->SetPresent(confId, uid, present);
        };
        // A meeting keeps its open time and its shared state when its conference is made anew (after a
        // restart of the devserver, or when everybody left), until it is closed.
        if (!m_state)
            m_state = std::make_shared<CMeetingStateStore>(m_options.dataDir.empty() ? DefaultDataFolder()
                                                                                     : m_options.dataDir);
        so.keep = [rooms = m_rooms, state = m_state](uint64_t confId, oxemwire::Record&& r) {
            if (r.action == 1 && CRoomBook::KeepsPath(r.path)) {
                // Kept as a shared resource: bound to no session, whoever wrote it first.
                constexpr uint8_t kSessionBound = 0x02;
                const auto attrib = static_cast<uint8_t>(r.attrib & ~kSessionBound);
                rooms->KeepResource(confId, KeptResource{r.path, r.dataType, attrib, r.uid, r.payload});
            }
            // (A destroy reaches only what the store keeps already: a meeting's.)
            if (r.action == 2 || (CMeetingStateStore::Keeps(r.path) && rooms->IsMeetingRoom(confId)))
                state->Change(confId, std::move(r));
        };
        so.restore = [rooms = m_rooms, state = m_state](uint64_t confId) {
            std::vector<oxemwire::Record> records;
            if (rooms->IsMeetingRoom(confId)) records = state->Load(confId);
            for (const KeptResource& k : rooms->KeptResources(confId)) {
                oxemwire::Record r;
                r.action = 1;
                r.path = k.path;
                r.dataType = k.dataType;
                r.attrib = k.attrib;
                r.uid = r.writer = k.owner;
                r.payload = k.value;
                records.push_back(std::move(r));
            }
            return records;
        };
        so.ended = [state = m_state](uint64_t confId) { state->Release(confId); };
    }
    m_server = std::make_unique<CConferenceServer>(io, so);
    if (m_mediaServers) {
        m_server->SetInvitedServer(6, m_mediaServers->live);
        m_server->SetInvitedServer(7, m_mediaServers->recorder);
    }
    const int bound = m_server->Listen(host, port, error);
    if (bound > 0 && m_rooms) {
        // A new room never takes the id of a conference someone already opened directly.
        CConferenceServer* server = m_server.get();
        m_rooms->SetIdInUse([server](uint64_t id) { return server->IsConferenceOpen(id); });
        // The meeting service closes a meeting's conference for everyone (on the server's thread).
        m_rooms->SetConferenceCloser([this, &io](uint64_t confId, uint32_t reason) {
            auto done = std::make_shared<std::promise<bool>>();
            auto result = done->get_future();
            asio::post(io, [this, confId, reason, done] {
                const bool closed = m_server && m_server->CloseConference(confId, reason);
                // The meeting is over: its shared state goes (whether or not anyone was in its conference).
                if (m_state) m_state->Forget(confId);
                done->set_value(closed);
            });
            return result.wait_for(std::chrono::seconds(5)) == std::future_status::ready && result.get();
        });
    }
    if (bound > 0 && m_rooms) {
        // The meeting service takes rights away from a participant (a previous host): its live sessions are
        // stamped anew on the server's thread before the service answers.
        m_rooms->SetRoleLimiter([this, &io](uint64_t confId, uint64_t uid, uint8_t limit) {
            auto done = std::make_shared<std::promise<bool>>();
            auto result = done->get_future();
            asio::post(io, [this, confId, uid, limit, done] {
                if (m_server) m_server->LimitRole(confId, uid, limit);
                done->set_value(m_server != nullptr);
            });
            return result.wait_for(std::chrono::seconds(5)) == std::future_status::ready && result.get();
        });
    }
    if (bound > 0 && m_options.testHooks) {
        // "drop-session": closes the connections of one participant (0: all) as a broken network would.
        RecordTestHook("drop-session", [this, &io](uint64_t uid) {
            auto done = std::make_shared<std::promise<int>>();
            auto result = done->get_future();
            asio::post(io, [this, uid, done] { done->set_value(m_server ? static_cast<int>(m_server->DropConnections(uid)) : -1); });
            return result.wait_for(std::chrono::seconds(5)) == std::future_status::ready ? result.get() : -1;
        });
    }
    return bound;
}

bool CSessionService::IsConferenceOpen(uint64_t confId) const {
    return m_server && m_server->IsConferenceOpen(confId);
}

void CSessionService::Stop() {
    if (m_options.testHooks) RecordTestHook("drop-session", nullptr);
    if (m_rooms) {
        m_rooms->SetIdInUse(nullptr);
        m_rooms->SetConferenceCloser(nullptr);
        m_rooms->SetRoleLimiter(nullptr);
    }
    if (m_server) m_server->Close();
    m_server.reset();
}

}  // namespace devserver
