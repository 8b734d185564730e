// The language the meeting UI sizes and words some of its views for.
#pragma once

#include <optional>

namespace QuilloLanguage {

// True when the first of the system's UI languages is Simplified Chinese for China ("zh-Hans-CN"), which
// some views are laid out wider or narrower for. Tests may force the answer.
bool isSimplifiedChinese();
// Forces isSimplifiedChinese() (std::nullopt: read the system again).
void setSimplifiedChineseForTests(std::optional<bool> value);

}  // namespace QuilloLanguage
