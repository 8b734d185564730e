#include "QuilloModules.h"

#include "LocalizedString.h"
#include "MtgUIAntKitImpl.h"
#include "ui/toolbar/MtgUIToolbarModule.h"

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

class StandInUserList : public MtgUIUserListKit {
public:
    void setDelegate(std::weak_ptr<MtgUIUserListDeleagte>) override {}
    void setIsReady(bool) override {}
    void onJoinMeeting(qint64, qint64, const QString&, const QString&, qint64) override {}
    void onLeaveMeeting() override {}
    void onCloseMeeting() override {}
    void onDisconnect() override {}
};

class StandInMore : public MtgUIMoreKit {
public:
    void clearData() override {}
};

class StandInEdu : public MtgUIEduKit {
public:
    void updateIndustryWording() override { ::updateIndustryWording(); }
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

class StandInStats : public MtgUIStatsKit {
public:
    void onJoinMeeting(qint64, const QString&, qint64) override {}
    void onLeaveMeeting(qint64) override {
        _statsStreamsMacClosure = nullptr;
        isStart = false;
    }
    void onDisconnect() override {}
    void setStatsView(QWidget*) override {}
};

template <class T>
void fill(T& maker, auto make) {
    if (!maker) maker = make;
}

}  // namespace

void QuilloModuleFactory::fillWithStandIns() {
    fill(userList, [] { return std::make_unique<StandInUserList>(); });
    fill(ant, [] { return std::make_unique<MtgUIAntKitImpl>(); });
    fill(toolbar, [] { return std::make_unique<MtgUIToolbarModule>(); });
    fill(setting, [] { return std::make_unique<StandInSetting>(); });
    fill(more, [] { return std::make_unique<StandInMore>(); });
    fill(preview, [] { return std::make_unique<StandInPreview>(); });
    fill(video, [] { return std::make_unique<StandInVideo>(); });
    fill(stats, [] { return std::make_unique<StandInStats>(); });
    fill(edu, [] { return std::make_unique<StandInEdu>(); });
}

QuilloModuleFactory& QuilloModuleFactory::current() {
    static QuilloModuleFactory factory;
    return factory;
}

MtgUITipManager& MtgUITipManager::shared() {
    static MtgUITipManager manager;
    return manager;
}

void MtgUITipManager::showTip(const QString& text, TipImageType imageType, TipOrigin origin, double time) {
    MtgUITip tip{text, imageType, origin, time};
    rows.push_back(tip);
    while (rows.size() > 5) rows.pop_front();
    if (presenter) presenter(tip);
}

QString& industryTypeWording() {
    static QString wording = localizedString("industryTypeMeeting");
    return wording;
}
