// The video controller's part of the tile menu: a chosen entry is carried out by the dispatcher with the
// local role as the state store has it now, the engine and control calls, and the controller's own stream
// and canvas steps.
#include "MtgEngineMgr.h"
#include "video/MtgUIAudioAndVideoImpl.h"

namespace {

class ControllerSteps final : public MtgVideoMenuActionController {
public:
    explicit ControllerSteps(MtgUIAudioAndVideoImpl& video) : _video(video) {}
    void p_subscribeStream(const VideoItemPtr& item) override { _video.p_subscribeStream(item); }
    void p_unsubscribeStream(const VideoItemPtr& item) override { _video.p_unsubscribeStream(item); }
    void p_notifySubscribeAS(const VideoItemPtr& item) override { _video.p_notifySubscribeAS(item); }
    void p_notifyUnsubscribeAS(const VideoItemPtr& item) override { _video.p_notifyUnsubscribeAS(item); }
    void addRemoteVideoCanvas(const VideoItemPtr& item) override { _video.addRemoteVideoCanvas(item); }
    void removeRemoteVideoCanvas(const VideoItemPtr& item) override { _video.removeRemoteVideoCanvas(item); }

private:
    MtgUIAudioAndVideoImpl& _video;
};

}  // namespace

void MtgUIAudioAndVideoImpl::onVideoItemRightClicked(MtgUIVideoMenuItemId id, const VideoItemPtr& item) {
    auto& store = MtgEngineMgr::shared();
    const MtgVideoMenuRole role{store._selfUid, store.isSelfHostOrAssist()};
    ControllerSteps steps(*this);
    ::onVideoItemRightClicked(id, item, role, menuActionCalls ? *menuActionCalls : MtgVideoMenuActionCalls::library(),
                              &steps);
}
