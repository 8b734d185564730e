// Media-engine results turned into engine results.
#pragma once

namespace tyx {

// 0 stays 0; the media engine's negative codes map onto the engine's codes; every other value gives 1.
int _rtc2tyxResult(int code);

}  // namespace tyx
