// The current site (the meeting service's base address) of the whole application. Main thread only.
#pragma once

#include <QString>

class SiteManager {
public:
    static SiteManager& shared() {
        static SiteManager instance;
        return instance;
    }
    // Null until set.
    QString _mySite;
};
