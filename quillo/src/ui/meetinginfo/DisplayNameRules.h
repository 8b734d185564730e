// Text rules of the rename and become-host dialogs, counted in user-perceived characters (grapheme
// clusters: a flag or an emoji joined with zero-width joiners is one). Widget-free.
#pragma once

#include <QString>

namespace meetinginfo {

inline constexpr int kDisplayNameMaxLength = 50;
inline constexpr int kHostPasswordMaxLength = 20;

// Grapheme clusters in the text.
int graphemeCount(const QString& text);
// The first `count` grapheme clusters (the whole text when it has no more).
QString firstGraphemes(const QString& text, int count);
// Removes space characters (Unicode category Zs) and tabs at both ends; line breaks stay.
QString trimSpacesAndTabs(const QString& text);
// A display name as confirmed: after trimming, 1 to 50 grapheme clusters.
bool isAcceptableDisplayName(const QString& trimmed);

}  // namespace meetinginfo
