/*
 * A controller that owns one fixed-size top-level window and the widget placed in it as content.
 * The nested Window forwards an accepted close of a visible window to the controller. The
 * controller then stops the current AlertRunner modal run and emits windowWillClose. Setting new
 * content deletes the old content, and the window takes on the new content's size as its fixed
 * size.
 */
#include "ui/toolbar/reqpermission/BaseModelWindowController.h"

#include <QCloseEvent>

#include "AlertRunner.h"
#include "MtgLogClasses.h"

class BaseModelWindowController::Window : public QWidget {
public:
    explicit Window(BaseModelWindowController* owner)
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
          m_owner(owner) {}
    void detachOwner() { m_owner = nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override {
        // The base handler runs first; the owner is told afterwards, and only while m_owner still
        // points at a live controller.
        QWidget::closeEvent(event);
        // Only a window on screen runs a modal loop of its own; a closed one must not end someone else's.
        if (event->isAccepted() && isVisible() && m_owner) m_owner->p_windowWillClose();
    }

private:
    // A QPointer, so a controller that has already been destroyed reads as null here.
    QPointer<BaseModelWindowController> m_owner;
};

BaseModelWindowController::BaseModelWindowController() {
    // The window has no parent, so the controller's destructor deletes it rather than Qt's object
    // tree.
    m_window = new Window(this);
    m_window->setObjectName(QStringLiteral("BaseModelWindowController"));
    m_window->resize(400, 150);
    // Runs after the resize, so setFixedSize pins 400x150 until content is set.
    p_windowDidLoad();
}

BaseModelWindowController::~BaseModelWindowController() {
    if (m_window) {
        close();
        // close() ends a shown window's modal run first. detachOwner then stops the window from
        // calling back into a controller that is being destroyed.
        static_cast<Window*>(m_window.data())->detachOwner();
        delete m_window.data();
    }
    MtgLogLocal::debug(QStringLiteral("[app],src/mac/ui/toolbar/reqpermission/BaseModelWindowController,deinit"));
}

void BaseModelWindowController::p_windowDidLoad() {
    if (!m_window) return;
    // Fixed size, no title, only the close button.
    m_window->setWindowTitle(QString());
    m_window->setFixedSize(m_window->size());
}

bool BaseModelWindowController::isResizable() const {
    return m_window && m_window->minimumSize() != m_window->maximumSize();
}

void BaseModelWindowController::setContentViewController(QWidget* content) {
    // Nothing changes when there is no window, the content is null, or it is the same content
    // again.
    if (!m_window || !content || content == m_content) return;
    if (m_content) delete m_content.data();
    m_content = content;
    // Uses the content's current size when it is valid and non-empty, otherwise its sizeHint. For
    // example, a prompt already resized to 600x140 keeps that size.
    const QSize size = content->size().isValid() && !content->size().isEmpty() ? content->size() : content->sizeHint();
    content->setParent(m_window);
    content->move(0, 0);
    content->resize(size);
    content->show();
    m_window->setFixedSize(size);
}

void BaseModelWindowController::close() {
    if (m_window && m_window->isVisible()) m_window->close();
}

void BaseModelWindowController::p_windowWillClose() {
    // The modal run is asked to stop before listeners hear windowWillClose.
    AlertRunner::current().stopModal();
    emit windowWillClose();
}
