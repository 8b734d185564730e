/*
 * Keeps one process-wide module factory and fills only its empty makers with makers of the default
 * implementations, so a maker registered earlier stays. It also holds the industry wording, which
 * is localized once and changed through the returned reference.
 */
#include "QuilloModules.h"

#include "LocalizedString.h"
#include "MtgUIStatsImpl.h"
#include "ui/cameraPreview/MtgUICameraPreviewModule.h"
#include "ui/set/MtgUISettingModule.h"
#include "MtgUIAntKitImpl.h"
#include "ui/more/MtgEduModuleImpl.h"
#include "ui/more/MtgUIMoreModule.h"
#include "ui/toolbar/MtgUIToolbarModule.h"
#include "userList/MtgUIUserListKitImpl.h"
#include "video/MtgUIAudioAndVideoImpl.h"

namespace {

template <class T>
void fill(T& maker, auto make) {
    // An empty std::function tests false, so only unset makers are replaced; a second
    // fillWithStandIns() call changes nothing.
    if (!maker) maker = make;
}

}  // namespace

void QuilloModuleFactory::fillWithStandIns() {
    fill(userList, [] { return MtgUIUserListKitImpl::makeDefault(); });
    fill(toolbar, [] { return std::make_unique<MtgUIToolbarModule>(); });
    fill(ant, [] { return std::make_unique<MtgUIAntKitImpl>(); });
    fill(setting, [] { return std::make_unique<MtgUISettingModule>(); });
    fill(more, [] { return std::make_unique<MtgUIMoreModule>(); });
    fill(preview, [] { return std::make_unique<MtgUICameraPreviewModule>(); });
    fill(video, [] { return std::make_unique<MtgUIAudioAndVideoImpl>(); });
    fill(stats, [] { return std::make_unique<MtgUIStatsImpl>(); });
    fill(edu, [] { return std::make_unique<MtgEduModuleImpl>(); });
}

// Built on the first call with every maker empty, until fillWithStandIns() or a registration sets
// them.
QuilloModuleFactory& QuilloModuleFactory::current() {
    static QuilloModuleFactory factory;
    return factory;
}

QString& industryTypeWording() {
    static QString wording = localizedString("industryTypeMeeting");
    return wording;
}
