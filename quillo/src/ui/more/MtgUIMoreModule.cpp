/*
 * Destruction clears the windows' state through clearData before logging.
 */
#include "ui/more/MtgUIMoreModule.h"

#include "MtgLogClasses.h"

MtgUIMoreModule::~MtgUIMoreModule() {
    clearData();
    MtgLogLocal::debug(QStringLiteral("[app],src/mac/MtgUIMoreModule,deinit"));
}
