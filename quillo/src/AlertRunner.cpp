/*
 * Each modal run puts a Frame on the caller's stack and its address on m_frames, so stopModal and
 * abortModal end the innermost run. p_end records the first answer a frame gets and exits its
 * event loop, if it has one; later answers are ignored. runModal ties the alert's close to
 * aborting its frame and lets p_present put up a QMessageBox with a nested loop, while beginSheet
 * opens a window-modal box and answers through a completion. current() returns the installed
 * runner, else a function-local standard one.
 */
#include "AlertRunner.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

#include "QuilloViewExtensions.h"

// m_close is set only while a run or sheet is up, so closing an idle alert just clears the flag.
void MtgAlert::closeWindow() {
    if (m_close) m_close();
    m_visible = false;
}

namespace {
AlertRunner*& installed() {
    static AlertRunner* runner = nullptr;
    return runner;
}
}  // namespace

AlertRunner& AlertRunner::current() {
    static AlertRunner standard;
    return installed() ? *installed() : standard;
}

void AlertRunner::setCurrent(AlertRunner* runner) {
    installed() = runner;
}

void AlertRunner::p_end(Frame& frame, int result) {
    // First end wins: a button answer followed by the box's finished signal keeps the button's
    // number.
    if (frame.ended) return;
    frame.ended = true;
    frame.result = result;
    // A frame answered without a loop only records the result.
    if (frame.loop) frame.loop->exit(result);
}

void AlertRunner::stopModal() {
    if (!m_frames.empty()) p_end(*m_frames.back(), kModalResponseStop);
}

void AlertRunner::abortModal() {
    if (!m_frames.empty()) p_end(*m_frames.back(), kModalResponseAbort);
}

int AlertRunner::runModal(MtgAlert& alert) {
    Frame frame;
    // The frame lives on this stack; its pointer must leave m_frames before returning.
    m_frames.push_back(&frame);
    alert.m_visible = true;
    // Set before p_present so that closeWindow during presentation aborts; the standard p_present
    // replaces it with one that also hides the box.
    alert.m_close = [this, &frame] { p_end(frame, kModalResponseAbort); };
    int answer = p_present(alert, frame);
    // An end from stopModal, abortModal or closeWindow overrides whatever p_present returned.
    if (frame.ended) answer = frame.result;
    // Cleared because it refers to a frame about to go out of scope.
    alert.m_close = nullptr;
    alert.m_visible = false;
    std::erase(m_frames, &frame);
    return answer;
}

int AlertRunner::runModalForWindow(QWidget* window) {
    if (!window) return kModalResponseAbort;
    QEventLoop loop;
    Frame frame;
    frame.loop = &loop;
    m_frames.push_back(&frame);
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    window->raise();
    // An exit() before exec() would not stop a later exec(), so a frame that has already ended
    // skips the loop.
    if (!frame.ended) loop.exec();
    std::erase(m_frames, &frame);
    return frame.ended ? frame.result : kModalResponseStop;
}

int AlertRunner::p_present(MtgAlert& alert, Frame& frame) {
    QEventLoop loop;
    frame.loop = &loop;
    // Titled with the application's name itself: a title bar that shows only the window's own title (not the
    // name the platform adds to an empty one) still says whose question it is.
    auto* box =
        new QMessageBox(QMessageBox::Information, QGuiApplication::applicationDisplayName(), alert.messageText);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    std::vector<QAbstractButton*> buttons;
    for (const QString& title : alert.buttons) buttons.push_back(box->addButton(title, QMessageBox::AcceptRole));
    // Button index i answers 1000 + i, so the second button gives 1001.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [this, &frame, buttons](QAbstractButton* b) {
        for (size_t i = 0; i < buttons.size(); ++i) {
            if (buttons[i] == b) return p_end(frame, kFirstButton + static_cast<int>(i));
        }
    });
    // Closed some other way (Escape, the window manager): as aborted.
    QObject::connect(box, &QDialog::finished, box, [this, &frame] { p_end(frame, kModalResponseAbort); });
    alert.m_close = [this, &frame, box] {
        p_end(frame, kModalResponseAbort);
        box->hide();
    };
    box->setObjectName(QStringLiteral("alertWindow"));
    keepWindowTitleWhole(box);
    box->show();
    // Over the window it belongs to (a meeting window moved aside keeps its questions), whole on its screen.
    QWidget* owner = alert.window && alert.window->isVisible() && !alert.window->isMinimized() ? alert.window.data() : nullptr;
    if (QScreen* screen = owner ? owner->screen() : box->screen()) {
        const QRect area = screen->availableGeometry();
        box->move(alertOrigin(box->frameGeometry().size(), owner ? owner->frameGeometry() : QRect(), area));
    }
    if (!frame.ended) loop.exec();
    alert.m_close = nullptr;
    // Disconnected before hiding, so neither lambda, both of which refer to frame, can run after
    // this returns.
    box->disconnect();
    box->hide();
    box->deleteLater();
    frame.loop = nullptr;
    return frame.result;
}

void AlertRunner::beginSheet(const MtgAlertPtr& alert, QWidget* window, std::function<void(int)> completion) {
    if (!alert || !completion) return;
    if (!window) {
        completion(kModalResponseAbort);
        return;
    }
    p_beginSheet(alert, window, std::move(completion));
}

void AlertRunner::p_beginSheet(const MtgAlertPtr& alert, QWidget* window, std::function<void(int)> completion) {
    auto* box = new QMessageBox(QMessageBox::Information, QString(), alert->messageText, QMessageBox::NoButton,
                                window, Qt::Sheet);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    std::vector<QAbstractButton*> buttons;
    for (const QString& title : alert->buttons) buttons.push_back(box->addButton(title, QMessageBox::AcceptRole));
    // One answer, whichever way the sheet ends.
    auto answered = std::make_shared<bool>(false);
    auto answer = [answered, completion = std::move(completion), alert](int code) {
        if (*answered) return;
        *answered = true;
        alert->m_visible = false;
        completion(code);
    };
    QObject::connect(box, &QMessageBox::buttonClicked, box, [answer, buttons](QAbstractButton* b) {
        for (size_t i = 0; i < buttons.size(); ++i) {
            if (buttons[i] == b) return answer(kFirstButton + static_cast<int>(i));
        }
    });
    QObject::connect(box, &QDialog::finished, box, [answer] { answer(kModalResponseAbort); });
    // WA_DeleteOnClose may delete the box before closeWindow runs; the QPointer turns that call
    // into nothing.
    QPointer<QMessageBox> guard(box);
    alert->m_visible = true;
    alert->m_close = [guard] {
        if (guard) guard->close();
    };
    keepWindowTitleWhole(box);
    box->open();
}

// Example: a 400x200 box over an owner at x 1800 with width 300, on a screen 1920 wide from 0: x =
// 1800 + (300 - 400) / 2 = 1750, then capped at 1920 - 400 = 1520. An owner off the screen falls
// back to centring on the screen. max is applied last, so a box larger than the screen keeps its
// left and top edges on it; right() + 1 is used because QRect's right edge is inclusive.
QPoint alertOrigin(const QSize& size, const QRect& owner, const QRect& screen) {
    const QRect over = owner.isValid() && owner.intersects(screen) ? owner : screen;
    // Integer division: an odd difference leaves the extra pixel on the right.
    const int x = over.x() + (over.width() - size.width()) / 2;
    const int y = over.y() + (over.height() - size.height()) / 2;
    // Whole on the screen: never past its right or bottom edge, and above all never past its left or top one.
    return QPoint(std::max(std::min(x, screen.right() + 1 - size.width()), screen.left()),
                  std::max(std::min(y, screen.bottom() + 1 - size.height()), screen.top()));
}

QString describeAlert(const MtgAlert& alert) {
    QStringList b;
    for (const auto& t : alert.buttons) b << t;
    // With no buttons the text ends in [].
    return alert.messageText + " [" + b.join('|') + "]";
}
