// The user interface's log lines into the engines' common trace: MtgLogLocal writes the local log only,
// MtgLogServer also hands the line to the server log. The caller composes the whole line. Any thread.
#pragma once

#include <QString>

#include "mtg/MtgExport.h"

class MTG_API MtgLogLocal {
public:
    static void error(const QString& text);
    static void warning(const QString& text);
    static void info(const QString& text);
    static void debug(const QString& text);
};

class MTG_API MtgLogServer {
public:
    static void error(const QString& text);
    static void warning(const QString& text);
    static void info(const QString& text);
    static void debug(const QString& text);
};
