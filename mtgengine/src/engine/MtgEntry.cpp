// The library's C entry points.
#include <nlohmann/json.hpp>
#include <string>

#include "engine/MtgEngineImpl.h"
#include "mtg/MtgEngine.h"
#include "tyx/TyxEngine.h"

extern "C" {

const char* getMtgVersion() {
    static const std::string text = nlohmann::json{{"date", mtg::kBuildDate}, {"ver", mtg::kVersion}}.dump();
    return text.c_str();
}

int setMtgLogLevel(int level) {
    setLogLevel(static_cast<ovrtc::OVRtcLogLevel>(level));
    return 0;
}

mtg::IMtgEngine* createMtgEngine() {
    return new mtg::MtgEngineImpl();
}

int destroyMtgEngine(mtg::IMtgEngine* engine) {
    if (!engine) return 3;
    delete engine;
    return 0;
}
}
