// Log lines of the screen capture and the screen share.
#pragma once

#include "engine/TyxEngineLog.h"
#include "log/TyxLog.h"

#define SHARE_ERROR(expr) TYX_ERROR(expr)
#define SHARE_WARN(expr) TYX_WARN(expr)
#define SHARE_INFO(expr) TYX_INFO(expr)
#define SHARE_DETAIL(expr) TYX_DETAIL(expr)

// "[tyx]" text at info level, also to the server log as a trace record ("tyxtrace").
#define SHARE_TRACE(expr) ENGINE_MILESTONE(expr)
