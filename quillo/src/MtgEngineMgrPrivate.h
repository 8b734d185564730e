// Inside the state store: its log lines and the kit calls of its own files.
#pragma once

#include <QString>

namespace mtgstore {

// A line through MtgLogLocal or MtgLogServer at "error", "warning", "info" or "debug" (also to the
// store's log hook).
void logLocal(const char* level, const QString& line);
void logServer(const char* level, const QString& line);

}  // namespace mtgstore
