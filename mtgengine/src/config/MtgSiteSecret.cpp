#include "config/MtgSiteSecret.h"

#include "tyx/TyxTrace.h"

namespace mtg {

std::string MtgSiteSecretFrom(const char* setting, bool* valid) { return brelin::SiteSecretFrom(setting, valid); }

const std::string& MtgSiteSecret() {
    // Never destroyed: threads still logging while the process exits read it.
    static const std::string* secret = new std::string([] {
        bool set = false, valid = false;
        std::string s = brelin::SiteSecretFromEnvironment(&set, &valid);
        if (set && !valid) {
            // Written directly: the scrubbing log path needs this value first.
            tyx::trace(tyx::kTyxLogError,
                       "[mtg](MtgSiteSecret.cpp) BRELIN_SITE_SECRET ignored: not 32 printable characters; "
                       "the built-in default is used",
                       false);
        }
        return s;
    }());
    return *secret;
}

}  // namespace mtg
