/*
 * Keeps a journal of unfinished files in the application's data folder, one "P <path>" or "E
 * <path>" line each. begin appends an entry, while end and commit drop the entries for a path, and
 * cleanLeftovers deletes what the entries name at the next start. Every change reads the whole
 * journal, edits the list in memory and writes it back, so calls must not overlap. When no entries
 * remain, the journal file itself is deleted rather than left empty.
 */
#include "PartialFiles.h"

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include "AppHelpers.h"

namespace partialfiles {

namespace {

// One line a file: "P <path>" (always removed) or "E <path>" (removed when empty).
QStringList readJournal() {
    // When the journal cannot be opened (for example on a first run), the result is an empty list
    // and callers start from nothing.
    QFile f(journalPath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    // At most 1 MiB (1 << 20 bytes) is read; lines must be longer than the two-character prefix,
    // so "P " alone is dropped, as is any other line.
    for (const QByteArray& line : f.read(1 << 20).split('\n'))
        if (line.size() > 2 && (line.startsWith("P ") || line.startsWith("E ")))
            lines << QString::fromUtf8(line);
    return lines;
}

void writeJournal(const QStringList& lines) {
    // Removing the file instead of writing an empty one means the next readJournal finds nothing
    // to open.
    if (lines.isEmpty()) {
        QFile::remove(journalPath());
        return;
    }
    QDir().mkpath(QFileInfo(journalPath()).absolutePath());
    // QSaveFile writes to a temporary file and replaces the journal only in commit, so a run
    // killed mid-write leaves the previous journal whole.
    QSaveFile f(journalPath());
    // If the journal cannot be opened for writing, the file on disk stays as it was.
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(lines.join('\n').toUtf8() + '\n');
    f.commit();
}

}  // namespace

QString journalPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/unfinished-files";
}

QString tempNameFor(const QString& target) {
    const QFileInfo info(target);
    // A random 64-bit number in base 36 is at most 13 characters, so the tail is at most 19.
    const QString tail = "." + QString::number(QRandomGenerator::global()->generate64(), 36) + ".part";
    // The target's name may be as long as a name can be: the temporary one takes as much of it as fits.
    const QString name = fitFileName(info.fileName(), kMaxFileNameBytes - 1 - int(tail.size()));
    // The leading "." hides the file, and keeping the target's folder means commit's rename never
    // crosses a file system.
    return info.absolutePath() + "/." + name + tail;
}

void begin(const QString& path, bool onlyIfEmpty) {
    QStringList lines = readJournal();
    // Duplicates are appended as they come; end and commit use removeAll, so one call drops them
    // all.
    lines << QString(onlyIfEmpty ? "E " : "P ") + path;
    writeJournal(lines);
}

void end(const QString& path) {
    QStringList lines = readJournal();
    // Both prefixes are removed, so end works whichever flag begin was given.
    lines.removeAll("P " + path);
    lines.removeAll("E " + path);
    writeJournal(lines);
}

bool commit(const QString& tempPath, const QString& target) {
    // rename(2) replaces the target in one step.
    const bool moved =
        std::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(target).constData()) == 0;
    // On a failed rename the temporary is deleted here, and the journal entries are cleared either
    // way, so the caller has nothing left to undo.
    if (!moved) QFile::remove(tempPath);
    QStringList lines = readJournal();
    // The target is taken off too, so a name reserved earlier with begin(target, true) is cleared
    // once the real file replaces it.
    for (const QString& p : {tempPath, target}) {
        lines.removeAll("P " + p);
        lines.removeAll("E " + p);
    }
    writeJournal(lines);
    return moved;
}

int cleanLeftovers() {
    int removed = 0;
    for (const QString& line : readJournal()) {
        const QString path = line.mid(2);
        const QFileInfo info(path);
        // Anything that is not a regular file, and any symbolic link, is skipped, so a link named
        // in the journal never leads to deleting what it points at.
        if (!info.isFile() || info.isSymLink()) continue;
        if (line.startsWith("E ") && info.size() != 0) continue;
        if (QFile::remove(path)) ++removed;
    }
    // The journal is emptied even when some removals failed; those files are not tried again.
    writeJournal({});
    return removed;
}

}  // namespace partialfiles
