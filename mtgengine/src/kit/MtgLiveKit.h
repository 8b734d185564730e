// The live-streaming kit object (interface id 6), its event bridge and the user interface's delegate. The
// live layout is a JSON text carried as it is, in both directions.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "MtgKitBridgeUtil.h"
#include "MtgKitObjects.h"
#include "mtg/IMtgModules.h"

// The user interface's side. Every method is optional (the defaults do nothing).
class MTG_API MtgLiveEvHandlerDelegate : public MtgKitDelegate {
public:
    virtual void onLiveConnecting() {}
    virtual void onLiveStart() {}
    virtual void onLiveStop() {}
    virtual void onLiveProfile(const QString& profile) { (void)profile; }
    virtual void onLiveLayoutType(quint64 type) { (void)type; }
    virtual void onLiveLayoutInfo(const QString& json) { (void)json; }
    virtual void onLiveWarning(qint64 code) { (void)code; }
};

class MTG_API MtgLiveEvHandlerImpl : public mtg::IMtgLiveEvHandler, private mtgkit::BridgeHop {
public:
    MtgLiveEvHandlerImpl() = default;
    ~MtgLiveEvHandlerImpl() override;
    static void destroy(MtgLiveEvHandlerImpl* impl) { delete impl; }

    // Main thread only.
    std::weak_ptr<MtgLiveEvHandlerDelegate> delegate;

    void onLiveConnecting() override;
    void onLiveStart() override;
    void onLiveStop() override;
    void onLiveProfile(const char* profile) override;
    void onLiveLayoutType(mtg::MtgLiveLayoutType type) override;
    void onLiveLayoutInfo(const char* json) override;
    void onLiveWarning(int code) override;
};

class MTG_API MtgLiveObj : public MtgKitObject {
public:
    static std::shared_ptr<MtgLiveObj> initWithMtgengine(mtg::IMtgEngine* engine);
    ~MtgLiveObj() override;
    int32_t interfaceId() const override { return mtg::kMtgIidLive; }

    // MtgLiveKit: 6 once the engine is gone, else the core's result.
    int64_t setEventHandler(std::weak_ptr<MtgLiveEvHandlerDelegate> delegate);
    // Always a stream for the internet (not the intranet).
    int64_t start(const QString& profile);
    int64_t stop();
    int64_t setLayoutType(int64_t type);
    int64_t setLayoutInfo(const QString& json);

    void notifyDestroyMtgEngine() override;
    void destroy() override;
    MtgLiveEvHandlerImpl* bridge() const { return _mtgLiveEvHanlderImpl; }

private:
    mtg::IMtgLive* _mtgLive = nullptr;
    MtgLiveEvHandlerImpl* _mtgLiveEvHanlderImpl = nullptr;
    std::weak_ptr<MtgLiveEvHandlerDelegate> _mtgLiveEvHanlderDelegate;
    bool _createEngine = false;
};
