#include "FileChooser.h"

#include <QFileDialog>
#include <memory>

namespace {

class DialogFileChooser final : public FileChooser {
public:
    void choose(QWidget* parent, const Request& request, Done done) override {
        auto* dialog = new QFileDialog(parent, request.title, request.directory);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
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
            answer(result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>{});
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
