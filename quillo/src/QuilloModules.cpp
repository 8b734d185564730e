#include "QuilloModules.h"

#include "LocalizedString.h"
#include "MtgUIStatsImpl.h"
#include "ui/more/MtgEduModuleImpl.h"
#include "ui/more/MtgUIMoreModule.h"
#include "ui/toolbar/MtgUIToolbarModule.h"
#include "userList/MtgUIUserListKitImpl.h"

namespace {

// Quiet stand-ins: they take every call and do nothing, so a meeting runs before the feature exists.
class StandInVideoSort : public MtgVideoSort {
public:
    void setParent(QWidget*) override {}
    void onMeetingFailover(qint64) override {}
};

class StandInVideo : public MtgUIAudioAndVideoKit {
public:
    MtgVideoSort* videoSortModule() override { return &m_sort; }
    void setDelegate(std::weak_ptr<MtgUIAudioAndVideoDelegate>) override {}
    void setParent(QWidget*) override {}
    void onJoinMeetingSuccess() override {}
    void onMeetingReady() override {}
    void p_clearData() override {}
    void setRenderMode(qint64) override {}

private:
    StandInVideoSort m_sort;
};

class StandInAnt : public MtgUIAntKit {
public:
    void setParentView(QWidget*) override {}
    void onJoinMeeting() override {}
    void onLeaveMeeting() override {}
    void onCloseMeeting() override {}
    void onDisconnect() override {}
    bool whiteBoardOnMeetingReady() override { return false; }
};

class StandInSetting : public MtgUISetKit {
public:
    void setModuleDelegate(std::weak_ptr<MtgSetModuleBtnDeleagte>) override {}
    void clearData() override {}
    void showSetWindow(bool) override {}
};

class StandInPreview : public MtgUIPreviewModule {
public:
    void closePreviewWindow() override {}
};

template <class T>
void fill(T& maker, auto make) {
    if (!maker) maker = make;
}

}  // namespace

void QuilloModuleFactory::fillWithStandIns() {
    fill(userList, [] { return MtgUIUserListKitImpl::makeDefault(); });
    fill(toolbar, [] { return std::make_unique<MtgUIToolbarModule>(); });
    fill(ant, [] { return std::make_unique<StandInAnt>(); });
    fill(setting, [] { return std::make_unique<StandInSetting>(); });
    fill(more, [] { return std::make_unique<MtgUIMoreModule>(); });
    fill(preview, [] { return std::make_unique<StandInPreview>(); });
    fill(video, [] { return std::make_unique<StandInVideo>(); });
    fill(stats, [] { return std::make_unique<MtgUIStatsImpl>(); });
    fill(edu, [] { return std::make_unique<MtgEduModuleImpl>(); });
}

QuilloModuleFactory& QuilloModuleFactory::current() {
    static QuilloModuleFactory factory;
    return factory;
}

QString& industryTypeWording() {
    static QString wording = localizedString("industryTypeMeeting");
    return wording;
}
