// The server-recording kit object (interface id 3), its event bridge and the user interface's delegate.
// The recording layout is a JSON text carried as it is.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "MtgKitBridgeUtil.h"
#include "MtgKitObjects.h"
#include "mtg/IMtgModules.h"

// The user interface's side. Every method is optional (the defaults do nothing).
class MTG_API MtgSvrRecordEvHandlerDelegate : public MtgKitDelegate {
public:
    virtual void onSvrRecordStart() {}
    virtual void onSvrRecordPause() {}
    virtual void onSvrRecordResume() {}
    virtual void onSvrRecordStop() {}
};

class MTG_API MtgSvrRecordEvHandlerImpl : public mtg::IMtgSvrRecordEvHandler, private mtgkit::BridgeHop {
public:
    MtgSvrRecordEvHandlerImpl() = default;
    ~MtgSvrRecordEvHandlerImpl() override;
    static void destroy(MtgSvrRecordEvHandlerImpl* impl) { delete impl; }

    // Main thread only.
    std::weak_ptr<MtgSvrRecordEvHandlerDelegate> delegate;

    void onSvrRecordStart() override;
    void onSvrRecordPause() override;
    void onSvrRecordResume() override;
    void onSvrRecordStop() override;
};

class MTG_API MtgSvrRecordObj : public MtgKitObject {
public:
    static std::shared_ptr<MtgSvrRecordObj> initWithMtgengine(mtg::IMtgEngine* engine);
    ~MtgSvrRecordObj() override;
    int32_t interfaceId() const override { return mtg::kMtgIidSvrRecord; }

    // MtgSvrRecordKit: 6 once the engine is gone, else the core's result.
    int64_t setEventHandler(std::weak_ptr<MtgSvrRecordEvHandlerDelegate> delegate);
    int64_t start(const QString& profile, int64_t layoutType);
    int64_t pause();
    int64_t resume();
    int64_t stop();
    int64_t setLayout(const QString& json);

    void notifyDestroyMtgEngine() override;
    void destroy() override;
    MtgSvrRecordEvHandlerImpl* bridge() const { return _mtgSvrRecordEvHanlderImpl; }

private:
    mtg::IMtgSvrRecord* _mtgSvrRecord = nullptr;
    MtgSvrRecordEvHandlerImpl* _mtgSvrRecordEvHanlderImpl = nullptr;
    std::weak_ptr<MtgSvrRecordEvHandlerDelegate> _mtgSvrRecordEvHanlderDelegate;
    bool _createEngine = false;
};
