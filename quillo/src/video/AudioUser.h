// AudioUser: one speaker of the last active-speaker report, as the now-speaking window names it.
#pragma once

#include <QString>

struct AudioUser {
    qint64 uid = 0;
    QString name;
    qint64 level = 0;
};
