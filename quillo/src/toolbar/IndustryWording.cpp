// The industry wording of the meeting texts ("meeting" or "class"), chosen on every join.
#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "QuilloModules.h"

void updateIndustryWording() {
    QString& word = industryTypeWording();  // made with the meeting wording on first use
    const auto& token = MtgEngineMgr::shared()._mtgToken;
    const bool isClass = token && token->mtgInfo() && token->mtgInfo()->industryVersion == 1;
    word =
        localizedString(isClass ? QStringLiteral("industryTypeEdu") : QStringLiteral("industryTypeMeeting"));
}
