/*
 * Counts and cuts text by grapheme clusters with QTextBoundaryFinder, and trims Unicode space
 * separators and tabs at both ends. isAcceptableDisplayName counts the trimmed name against the
 * display-name limit.
 */
#include "DisplayNameRules.h"

#include <QTextBoundaryFinder>

namespace meetinginfo {
namespace {

bool isSpaceOrTab(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

}  // namespace

int graphemeCount(const QString& text) {
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The finder starts at position 0, and each toNextBoundary reaches the end of one more cluster
    // until it returns -1, so "ab" counts 2.
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString firstGraphemes(const QString& text, int count) {
    if (count <= 0) return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype at = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        // A text with fewer clusters than asked for comes back whole.
        if (next == -1) return text;
        at = next;
        ++seen;
    }
    // at is the end of the last cluster taken, so count 1 on an emoji of two UTF-16 units keeps
    // both units.
    return text.left(at);
}

QString trimSpacesAndTabs(const QString& text) {
    // Every Zs character is in the Basic Multilingual Plane, so one UTF-16 unit at a time is exact.
    qsizetype begin = 0, end = text.size();
    while (begin < end && isSpaceOrTab(text[begin])) ++begin;
    while (end > begin && isSpaceOrTab(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

bool isAcceptableDisplayName(const QString& trimmed) {
    const int n = graphemeCount(trimmed);
    // A name that trims to empty has 0 clusters and fails.
    return n >= 1 && n <= kDisplayNameMaxLength;
}

}  // namespace meetinginfo
