#include "QuilloModules.h"

#include "LocalizedString.h"
#include "MtgUIStatsImpl.h"
#include "ui/cameraPreview/MtgUICameraPreviewModule.h"
#include "ui/set/MtgUISettingModule.h"
#include "MtgUIAntKitImpl.h"
#include "ui/toolbar/MtgUIToolbarModule.h"
#include "userList/MtgUIUserListKitImpl.h"
#include "video/MtgUIAudioAndVideoImpl.h"

namespace {

// Quiet stand-ins: they take every call and do nothing, so a meeting runs before the feature exists.

class StandInMore : public MtgUIMoreKit {
public:
    void clearData() override {}
};

class StandInEdu : public MtgUIEduKit {
public:
    void updateIndustryWording() override { ::updateIndustryWording(); }
};

template <class T>
void fill(T& maker, auto make) {
    if (!maker) maker = make;
}

}  // namespace

void QuilloModuleFactory::fillWithStandIns() {
    fill(userList, [] { return MtgUIUserListKitImpl::makeDefault(); });
    fill(toolbar, [] { return std::make_unique<MtgUIToolbarModule>(); });
    fill(ant, [] { return std::make_unique<MtgUIAntKitImpl>(); });
    fill(setting, [] { return std::make_unique<MtgUISettingModule>(); });
    fill(more, [] { return std::make_unique<StandInMore>(); });
    fill(preview, [] { return std::make_unique<MtgUICameraPreviewModule>(); });
    fill(video, [] { return std::make_unique<MtgUIAudioAndVideoImpl>(); });
    fill(stats, [] { return std::make_unique<MtgUIStatsImpl>(); });
    fill(edu, [] { return std::make_unique<StandInEdu>(); });
}

QuilloModuleFactory& QuilloModuleFactory::current() {
    static QuilloModuleFactory factory;
    return factory;
}

QString& industryTypeWording() {
    static QString wording = localizedString("industryTypeMeeting");
    return wording;
}
