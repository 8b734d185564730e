/*
 * Turns media-engine results into engine results. Most listed negative codes map to their positive
 * value. Some codes share a result: -102..-104 give 205, -216/-217/-500 give 500, and -503..-505
 * give 503. -801 gives 3, and any unlisted value, positive ones included, gives 1.
 */
#include "devices/TyxRtcResult.h"

namespace tyx {

int _rtc2tyxResult(int code) {
    switch (code) {
    case 0: return 0;
    case -2: return 2;
    case -3: return 3;
    case -4: return 4;
    case -5: return 5;
    case -6: return 6;
    case -7: return 7;
    case -100: return 100;
    case -101: return 101;
    case -102:
    case -103:
    case -104: return 205;
    case -216:
    case -217:
    case -500: return 500;
    case -501: return 501;
    case -502: return 502;
    case -503:
    case -504:
    case -505: return 503;
    case -506: return 504;
    case -508: return 505;
    case -509: return 506;
    case -800: return 600;
    case -801: return 3;
    default: return 1;
    }
}

}  // namespace tyx
