// The library's C interface: argument checks, the switch to the library thread, the conference table.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "oxem/Conference.h"
#include "oxem/oxem.h"
#include "rtutil/RtLog.h"
#include "rtutil/RtMessageBlock.h"
#include "rtutil/RtThread.h"

using oxem::CConference;

namespace {

// Process-wide state behind the C interface. inited, thread and threadId are atomics because every
// entry point reads them on the caller's thread before switching threads; confs, areas, proxy and
// the wakeup pair are touched inside RunSync or RunPosted lambdas, or inline under the mutex
// during shutdown.
struct Library {
    std::mutex mutex;  // guards init and shutdown against each other
    std::atomic<bool> inited{false};
    // Set by oxem_init to the thread that called it and cleared by oxem_shutdown; while it is
    // null, RunSync and RunPosted fail with OXEM_ERR_INVALID_STATE.
    std::atomic<CRtThread*> thread{nullptr};
    std::atomic<RT_THREAD_ID> threadId{0};
    int type = 0;
    // Library thread only.
    std::map<uint64_t, std::shared_ptr<CConference>> confs;
    // Area list stored by option 13 and copied into the join parameters of each later
    // oxem_conf_join.
    std::string areas;
    oxem::ProxySettings proxy;
    // Called, with wakeupUser, whenever a conference created by oxem_conf_join invokes the
    // function it was given through SetWakeup.
    void (*wakeup)(void*) = nullptr;
    void* wakeupUser = nullptr;
};

// A function-local static, so the state is built on first use whatever the order of static
// initialisation.
Library& Lib() {
    static Library lib;
    return lib;
}

bool OnLibraryThread() { return CRtThreadManager::IsEqualCurrentThread(Lib().threadId.load()); }

// Runs fn on the library thread and waits for its result (inline when already there).
template <class F>
int RunSync(F&& fn) {
    if (OnLibraryThread()) return fn();
    CRtThread* t = Lib().thread.load();
    if (!t) return OXEM_ERR_INVALID_STATE;
    int rc = RtRunOnThreadSyn(t, std::forward<F>(fn));
    // A negative result between RT_ERROR_WOULD_BLOCK and -1 is reported as OXEM_ERR_INVALID_STATE;
    // any other value is passed through as fn's own result.
    return rc < 0 && rc >= RT_ERROR_WOULD_BLOCK ? OXEM_ERR_INVALID_STATE : rc;
}

// Runs fn on the library thread: inline (its result) when already there, else posted (0).
template <class F>
int RunPosted(F&& fn) {
    // Off the library thread the caller gets 0 as soon as fn is queued, so fn's own error codes
    // never reach the caller, and its captures must own their data.
    if (OnLibraryThread()) return fn();
    CRtThread* t = Lib().thread.load();
    if (!t) return OXEM_ERR_INVALID_STATE;
    return RtPostToThread(t, std::forward<F>(fn)) == RT_OK ? 0 : OXEM_ERR_INVALID_STATE;
}

std::shared_ptr<CConference> FindConf(uint64_t conf) {
    auto it = Lib().confs.find(conf);
    // A conference marked dead counts as absent even while it is still in the table.
    return it == Lib().confs.end() || it->second->IsDead() ? nullptr : it->second;
}

void DestroyConf(uint64_t conf) {
    auto it = Lib().confs.find(conf);
    if (it == Lib().confs.end()) return;
    // It is marked dead before it is erased, so any shared_ptr copy still held elsewhere, such as
    // the list in oxem_heartbeat, sees it as ended.
    it->second->MarkDead();
    Lib().confs.erase(it);
}

std::string Bounded(const char* s, size_t max) {
    if (!s) return {};
    // strnlen reads at most max bytes, so an unterminated buffer is cut at max; a null pointer
    // gives an empty string.
    return std::string(s, strnlen(s, max));
}

}  // namespace

int oxem_init(int type) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (lib.inited.load()) {
        RT_LOG(RT_LOG_ERROR, "oxem_init, already initialized");
        return OXEM_ERR_BUSY;
    }
    // The calling thread must already run an event loop; it becomes the library thread on which
    // all conference work runs.
    CRtThread* t = CRtThreadManager::GetCurrentThread();
    if (!t) {
        RT_LOG(RT_LOG_ERROR, "oxem_init failed, the calling thread has no event loop");
        return OXEM_ERR_INVALID_STATE;
    }
    RT_LOG(RT_LOG_INFO, "oxem_init version [" << 5 << "-" << 0 << "-" << 190715 << "]");
    lib.type = type;
    lib.thread = t;
    lib.threadId = t->GetThreadId();
    lib.inited = true;
    return 0;
}

int oxem_shutdown() {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    RT_LOG(RT_LOG_INFO, "oxem_shutdown");
    if (!lib.inited.load()) return 0;
    // Cleared first, so entry points that check inited refuse new work while the table is being
    // emptied.
    lib.inited = false;
    auto clear = [&lib] {
        for (auto& [id, c] : lib.confs) c->MarkDead();
        lib.confs.clear();
        lib.areas.clear();
        lib.proxy = oxem::ProxySettings();
        lib.wakeup = nullptr;
        lib.wakeupUser = nullptr;
        return 0;
    };
    if (RunSync(clear) != 0) clear();  // the library thread is gone: nothing else touches the table
    lib.thread = nullptr;
    lib.threadId = 0;
    return 0;
}

int oxem_get_option(uint64_t conf, int option, uint32_t* out, void*) {
    if (!Lib().inited.load()) return OXEM_ERR_INVALID_STATE;
    return RunSync([=] {
        auto c = FindConf(conf);
        if (!c) {
            RT_LOG(RT_LOG_ERROR, "oxem_get_option, conference not found, handle=" << conf);
            return OXEM_ERR_INVALID_ARG;
        }
        uint32_t v = 0;
        int rc = c->GetOption(option, &v);
        // Only these options copy their value out; for any other option *out is left untouched
        // even when rc is 0.
        bool known = option == 4 || (option >= 7 && option <= 10) || option == 13;
        if (rc == 0 && known && out) *out = v;
        return rc;
    });
}

int oxem_set_option(uint64_t conf, int option, uint32_t*, void* data) {
    if (!Lib().inited.load()) return OXEM_ERR_INVALID_STATE;
    if (option == 13) {
        // Option 13 applies to the whole library: conf is ignored and the bounded string replaces
        // the stored area list.
        std::string areas = Bounded(static_cast<const char*>(data), oxemwire::kMaxAreas);
        return RunSync([areas] {
            Lib().areas = areas;
            return 0;
        });
    }
    if (option == 12) {
        if (!data) return OXEM_ERR_INVALID_ARG;
        OxemProxyRecord rec;
        // The record is copied whole with memcpy, so data must point at a complete
        // OxemProxyRecord.
        std::memcpy(&rec, data, sizeof rec);
        // Setting the last byte of each text field to zero keeps them terminated even when the
        // caller filled them completely.
        rec.host[255] = rec.user[255] = rec.password[255] = 0;
        // The user name and the password are credentials: the log tells only whether they are set.
        RT_LOG(RT_LOG_INFO, "Use SOCK5(" << rec.host << "," << (rec.user[0] ? "***" : "") << ","
                                         << (rec.password[0] ? "***" : "") << ")");
        oxem::ProxySettings settings;
        // When rec.on is clear, default-constructed ProxySettings are stored for later joins.
        if (rec.on) {
            settings.on = true;
            if (!oxem::ParseProxyAddress(rec.host, settings.host, settings.port)) return OXEM_ERR_INVALID_ARG;
            settings.user = rec.user;
            settings.password = rec.password;
        }
        return RunSync([settings] {
            Lib().proxy = settings;
            return 0;
        });
    }
    return RunSync([=] {
        auto c = FindConf(conf);
        if (!c) return OXEM_ERR_INVALID_ARG;
        if (c->GetState() != CConference::kJoined) return OXEM_ERR_INVALID_STATE;
        // Other options need a joined conference; of these only option 9 is accepted, and it
        // returns 0 without storing anything here.
        return option == 9 ? 0 : OXEM_ERR_INVALID_ARG;
    });
}

uint64_t oxem_conf_join(const char* servers, oxem_conf_callback callback, void* user, uint32_t siteId,
                        const char* siteName, uint64_t confId, uint64_t uid, const char*, const char* key) {
    Library& lib = Lib();
    if (!lib.inited.load()) {
        RT_LOG(RT_LOG_ERROR, "oxem_conf_join failed, not initialized");
        return 0;
    }
    if (!servers || !*servers) {
        RT_LOG(RT_LOG_ERROR, "server_ips can't be 0");
        return 0;
    }
    if (confId == 0) {
        RT_LOG(RT_LOG_ERROR, "confid can't be 0");
        return 0;
    }
    if (uid == 0) {
        RT_LOG(RT_LOG_ERROR, "uid can't be 0");
        return 0;
    }
    // For library types up to 7 the uid must fit in 32 bits, and for every type the kRoleMask bits
    // must be clear.
    if ((lib.type <= 7 && uid >= (1ull << 32)) || (uid & oxemwire::kRoleMask) != 0) {
        RT_LOG(RT_LOG_ERROR, "oxem_conf_join failed, user_seq >= OxemUID_MAX");
        return 0;
    }
    oxem::ZolmJoinParams params;
    // The server list is bounded to 4096 bytes before parsing; entries that do not parse are
    // dropped, and an empty result is refused on the library thread.
    params.servers = oxemwire::ParseServerList(Bounded(servers, 4096));
    params.siteId = siteId;
    params.siteName = Bounded(siteName, oxemwire::kMaxShortText);
    params.confId = confId;
    params.uid = uid;
    params.key = Bounded(key, oxemwire::kMaxKey);
    // Capturing by reference is fine because RunSync does not return until the lambda has run or
    // could not be queued.
    int rc = RunSync([&] {
        if (params.servers.empty()) return OXEM_ERR_INVALID_ARG;
        params.areas = Lib().areas;
        params.proxy = Lib().proxy;
        // operator[] inserts an empty slot for a new id. A live conference with the same id is
        // reused and gets the new callback, while an empty or dead slot receives a fresh
        // conference.
        auto& slot = Lib().confs[confId];
        if (slot && !slot->IsDead()) {
            RT_LOG(RT_LOG_INFO, "conference found id=" << confId);
        } else {
            CRtThread* t = Lib().thread.load();
            slot = std::make_shared<CConference>(t->GetIoContext(), confId);
            slot->SetWakeup([] {
                if (Lib().wakeup) Lib().wakeup(Lib().wakeupUser);
            });
        }
        slot->SetCallback(callback, user);
        return slot->Join(params);
    });
    if (rc != 0) {
        RT_LOG(RT_LOG_ERROR, "oxem_conf_join failed, ret=" << rc);
        return 0;
    }
    // The conference id doubles as the handle, so 0, which is refused above, always means failure.
    return confId;
}

int oxem_conf_destroy(uint64_t conf) {
    RT_LOG(RT_LOG_INFO, "oxem_conf_destroy confid=" << conf);
    if (!Lib().inited.load()) return OXEM_ERR_NO_CONFERENCE_DESTROY;
    return RunSync([=] {
        if (!FindConf(conf)) return OXEM_ERR_NO_CONFERENCE_DESTROY;
        DestroyConf(conf);
        return 0;
    });
}

int oxem_conf_leave(uint64_t conf, uint8_t type) {
    if (!Lib().inited.load()) return OXEM_ERR_NO_CONFERENCE;
    return RunPosted([=] {
        auto c = FindConf(conf);
        if (!c) {
            RT_LOG(RT_LOG_ERROR, "oxem_conf_leave, conference not found, confid=" << conf);
            return OXEM_ERR_NO_CONFERENCE;
        }
        // When Leave returns true the entry is destroyed now; otherwise it stays until
        // oxem_heartbeat finds it Finished.
        if (c->Leave(type)) DestroyConf(conf);
        return 0;
    });
}

int oxem_conf_check_path(uint64_t conf, const char* path) {
    if (!Lib().inited.load()) return OXEM_ERR_INVALID_STATE;
    // Bounding to one byte more than kMaxPath keeps an overlong path overlong, so it is refused
    // instead of a shortened copy being checked.
    std::string p = Bounded(path, oxemwire::kMaxPath + 1);
    return RunSync([=] {
        auto c = FindConf(conf);
        if (!c) {
            RT_LOG(RT_LOG_ERROR, "oxem_conf_check_path, conference not found, confid=" << conf);
            return OXEM_ERR_NO_CONFERENCE;
        }
        return c->CheckPath(p);
    });
}

int oxem_conf_get_user_role(uint64_t conf, uint64_t uid, uint8_t* role) {
    if (!role) return OXEM_ERR_INVALID_ARG;
    if (!Lib().inited.load()) return OXEM_ERR_INVALID_STATE;
    uint8_t found = 0;
    // found is written on the library thread and read only after RunSync returns, so *role changes
    // only on success.
    const int rc = RunSync([=, &found] {
        auto c = FindConf(conf);
        if (!c) return OXEM_ERR_NO_CONFERENCE;
        found = c->UserRole(uid);
        return 0;
    });
    if (rc == 0) *role = found;
    return rc;
}

int oxem_conf_modify(uint64_t conf, OxemUpdate* update) {
    if (!update) return OXEM_ERR_INVALID_ARG;
    // Checked on the caller's thread, before initialisation. Example: a limiter CREATE with
    // param_dw 65 gives OXEM_ERR_INVALID_ARG.
    if (update->data_type == OXEM_DATA_TYPE_LIMITER && update->action == OXEM_ACTION_CREATE &&
        update->param_dw > 64) {
        RT_LOG(RT_LOG_ERROR, "oxem_conf_modify, create limiter resource init value more than 64.");
        return OXEM_ERR_INVALID_ARG;
    }
    if (!Lib().inited.load()) {
        RT_LOG(RT_LOG_ERROR, "oxem_conf_modify, invalid state=uninitialized");
        return OXEM_ERR_INVALID_STATE;
    }
    // The update is copied because the posted lambda may run after this call has returned, when
    // the caller's struct may be gone.
    auto copy = std::make_shared<OxemUpdate>(*update);
    return RunPosted([conf, copy] {
        // Checked again because oxem_shutdown may have run between posting and running.
        if (!Lib().inited.load()) return OXEM_ERR_INVALID_STATE;
        auto c = FindConf(conf);
        if (!c) {
            RT_LOG(RT_LOG_ERROR, "oxem_conf_modify, conference not found, confid=" << conf);
            return OXEM_ERR_NO_CONFERENCE;
        }
        return c->Modify(*copy);
    });
}

int oxem_conf_register(uint64_t conf, const char* prefix, oxem_conf_callback callback, void* user) {
    std::string p = Bounded(prefix, oxemwire::kMaxPath + 1);
    // A prefix must start with '/' and have at least one more character, so "" and "/" are
    // refused.
    if (p.size() <= 1 || p[0] != '/') {
        RT_LOG(RT_LOG_ERROR, "oxem_conf_register,confid=" << conf << ", path=" << p);
        return OXEM_ERR_INVALID_ARG;
    }
    if (!Lib().inited.load()) return OXEM_ERR_NO_CONFERENCE;
    return RunSync([=] {
        auto c = FindConf(conf);
        if (!c) {
            // Taking a registration back from a conference that has ended already (a leave ends it before the
            // modules let go of it) is no fault: nothing is registered any more.
            if (callback)
                RT_LOG(RT_LOG_ERROR, "oxem_conf_register, conference not found, confid=" << conf);
            else
                RT_LOG(RT_LOG_INFO, "oxem_conf_register, conference gone before the unregistration, confid=" << conf);
            return OXEM_ERR_NO_CONFERENCE;
        }
        // A null callback is passed to Register as well; the branch above treats it as taking a
        // registration back.
        return c->Register(p, callback, user);
    });
}

void oxem_set_wakeup(void (*wakeup)(void* user), void* user) {
    if (!Lib().inited.load()) return;
    RunSync([=] {
        Lib().wakeup = wakeup;
        Lib().wakeupUser = user;
        return 0;
    });
}

void oxem_heartbeat() {
    if (!Lib().inited.load()) return;
    RunSync([] {
        // The table is copied first because DestroyConf erases entries inside the loop; the copies
        // also keep each conference alive while its Heartbeat runs.
        std::vector<std::shared_ptr<CConference>> confs;
        for (auto& [id, c] : Lib().confs) confs.push_back(c);
        for (auto& c : confs) {
            if (c->IsDead()) continue;
            c->Heartbeat();
            // IsDead is checked again after Heartbeat, so DestroyConf is not called for a
            // conference already marked dead.
            if (c->Finished() && !c->IsDead()) DestroyConf(c->Id());
        }
        return 0;
    });
}

static int SendBlock(uint64_t conf, CRtMessageBlock* block, const std::function<int(CConference&, std::string)>& fn) {
    // A null or empty block gives OXEM_ERR_NO_CONFERENCE and one over kMaxPayload bytes gives
    // OXEM_ERR_DATA_TOO_LARGE, both before initialisation is checked.
    if (!block || block->GetChainedLength() == 0) return OXEM_ERR_NO_CONFERENCE;
    if (block->GetChainedLength() > oxemwire::kMaxPayload) return OXEM_ERR_DATA_TOO_LARGE;
    if (!Lib().inited.load()) return OXEM_ERR_INVALID_STATE;
    // The bytes are flattened on the caller's thread, so the block need not outlive the call; the
    // posted lambda owns the copy.
    std::string bytes = block->FlattenChained();
    return RunPosted([conf, bytes = std::move(bytes), fn]() mutable {
        auto c = FindConf(conf);
        if (!c) {
            RT_LOG(RT_LOG_ERROR, "oxem send, conference not found, confid=" << conf);
            return OXEM_ERR_NO_CONFERENCE;
        }
        return fn(*c, std::move(bytes));
    });
}

int oxem_send_to_peer(uint64_t conf, uint64_t uid, CRtMessageBlock* block) {
    return SendBlock(conf, block, [uid](CConference& c, std::string b) { return c.SendToPeer(uid, std::move(b)); });
}

int oxem_send_to_owner(uint64_t conf, const char* path, CRtMessageBlock* block) {
    std::string p = Bounded(path, oxemwire::kMaxPath + 1);
    return SendBlock(conf, block, [p](CConference& c, std::string b) { return c.SendToOwner(p, std::move(b)); });
}

int oxem_invite_server(uint64_t conf, uint8_t type) {
    // Server types run from 0 to 15, the same limit Decode applies to INVITE.
    if (type >= 16) return OXEM_ERR_INVALID_ARG;
    if (!Lib().inited.load()) return OXEM_ERR_INVALID_STATE;
    return RunSync([=] {
        auto c = FindConf(conf);
        if (!c) {
            RT_LOG(RT_LOG_ERROR, "oxem_invite_server, conference not found, confid=" << conf);
            return OXEM_ERR_NO_CONFERENCE;
        }
        return c->InviteServer(type);
    });
}
