/*
 * Decides whether the UI is Simplified Chinese for China: a test override wins, otherwise the
 * first system UI language decides.
 */
#include "QuilloLanguage.h"

#include <QLocale>
#include <QStringList>

namespace {
std::optional<bool> g_forced;
}

bool QuilloLanguage::isSimplifiedChinese() {
    if (g_forced) return *g_forced;
    const QStringList languages = QLocale::system().uiLanguages();
    return !languages.isEmpty() && languages.first().contains("zh-Hans-CN");
}

void QuilloLanguage::setSimplifiedChineseForTests(std::optional<bool> value) { g_forced = value; }
