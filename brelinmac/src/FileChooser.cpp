#include "FileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>
#include <memory>

namespace {

// The folder of the last file chosen in a panel of this run.
QString g_lastFolder;

class DialogFileChooser final : public FileChooser {
public:
    void choose(QWidget* parent, const Request& request, Done done) override {
        // Without a folder of the caller's the panel starts where the last file was chosen, else in the home
        // folder (never in the folder the process was started from, a build tree under a script).
        QString start = request.directory;
        if (start.isEmpty()) start = g_lastFolder.isEmpty() ? QDir::homePath() : g_lastFolder;
        auto* dialog = new QFileDialog(parent, request.title, start);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Qt's own dialog (a desktop's has its own view): its detail view shows each size, type and date
        // whole, and the names take the rest of the width.
        if (auto* view = dialog->findChild<QTreeView*>()) {
            QHeaderView* header = view->header();
            header->setStretchLastSection(false);
            header->setSectionResizeMode(QHeaderView::ResizeToContents);
            header->setSectionResizeMode(0, QHeaderView::Stretch);
            // Wide enough for them and the names; on a small screen, room for the window's frame.
            QSize size = dialog->size().expandedTo(QSize(860, 520));
            if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
                size = size.boundedTo(screen->availableGeometry().size() * 0.9);
            dialog->resize(size);
        }
        switch (request.mode) {
            case Mode::OpenFile:
                dialog->setFileMode(QFileDialog::ExistingFile);
                break;
            case Mode::OpenFiles:
                dialog->setFileMode(QFileDialog::ExistingFiles);
                break;
            case Mode::Directory:
                dialog->setFileMode(QFileDialog::Directory);
                break;
            case Mode::SaveFile:
                dialog->setFileMode(QFileDialog::AnyFile);
                dialog->setAcceptMode(QFileDialog::AcceptSave);
                if (!request.suggestedName.isEmpty()) dialog->selectFile(request.suggestedName);
                break;
        }
        // One answer whichever way the dialog ends (accepted, rejected, closed, destroyed with its parent).
        auto answered = std::make_shared<bool>(false);
        auto answer = [answered, done](const QList<QUrl>& urls) {
            if (*answered) return;
            *answered = true;
            if (done) done(urls);
        };
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
            const QList<QUrl> chosen = result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>{};
            if (!chosen.isEmpty() && chosen.first().isLocalFile())
                g_lastFolder = QFileInfo(chosen.first().toLocalFile()).absolutePath();
            answer(chosen);
        });
        QObject::connect(dialog, &QObject::destroyed, [answer] { answer({}); });
        dialog->open();
    }
};

FileChooser* g_override = nullptr;

}  // namespace

FileChooser& FileChooser::current() {
    static DialogFileChooser dialogChooser;
    return g_override ? *g_override : dialogChooser;
}

void FileChooser::setCurrent(FileChooser* chooser) {
    g_override = chooser;
}
