// Files being written by a transfer are written under a temporary name and renamed into place only when
// complete; a journal in the application's data folder names every such file while it is unfinished, so
// that what a killed run left behind is removed at the next start. Main thread.
#pragma once

#include <QString>

namespace partialfiles {

// The journal's path (in the application's data folder).
QString journalPath();
// A fresh temporary name beside `target`: ".<name>.<random>.part" in the same folder, the name shortened so
// that the whole fits in 255 bytes.
QString tempNameFor(const QString& target);
// Adds a file to the journal (before its first byte is written); `onlyIfEmpty`: at the next start it is
// removed only when it is still empty (a name reserved for a file that was never filled).
void begin(const QString& path, bool onlyIfEmpty = false);
// Takes a file off the journal (it is complete, or already removed).
void end(const QString& path);
// Replaces `target` with the complete temporary file and takes both off the journal.
bool commit(const QString& tempPath, const QString& target);
// Removes what the journal names (reserved names only when empty) and empties it; the number removed.
int cleanLeftovers();

}  // namespace partialfiles
