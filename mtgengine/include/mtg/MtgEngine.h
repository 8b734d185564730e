// The meeting core engine library's C entry points.
#pragma once

#include "mtg/IMtgEngine.h"
#include "mtg/MtgExport.h"

namespace mtg {
inline constexpr const char* kVersion = "5.9.10";
inline constexpr const char* kBuildDate = "20200911.08f593f";
}  // namespace mtg

extern "C" {
// {"date":"...","ver":"..."}, built on the first call and kept for the life of the process.
MTG_API const char* getMtgVersion();
// Passes the level to the collaboration engine's log; 0.
MTG_API int setMtgLogLevel(int level);
// A new engine object; nothing happens until its initialize.
MTG_API mtg::IMtgEngine* createMtgEngine();
// 3 for null; otherwise deletes the engine and returns 0.
MTG_API int destroyMtgEngine(mtg::IMtgEngine* engine);
}
