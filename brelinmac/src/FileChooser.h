// The file picker behind one small interface: the application's open and save panels go through
// FileChooser::current(), which is a QFileDialog unless a test has put in its own chooser that answers at
// once.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

class FileChooser {
public:
    enum class Mode { OpenFile, OpenFiles, SaveFile, Directory };
    struct Request {
        Mode mode = Mode::OpenFile;
        QString title;
        QString directory;      // where the panel starts; empty: the folder of the last file chosen in
                                // this run, else the home folder
        QString suggestedName;  // SaveFile: the name offered
    };
    // The chosen files in the panel's order; empty when the user cancelled.
    using Done = std::function<void(const QList<QUrl>& chosen)>;

    virtual ~FileChooser() = default;
    // Shows the panel (not as a sheet; it may return before the user answers) and calls `done` exactly once,
    // on the main thread.
    virtual void choose(QWidget* parent, const Request& request, Done done) = 0;

    // The chooser in use: the dialog chooser unless setCurrent() put in another.
    static FileChooser& current();
    // Puts in `chooser` (not owned; nullptr restores the dialog chooser).
    static void setCurrent(FileChooser* chooser);
};
