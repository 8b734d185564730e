// Small views the toolbar and other windows of the library build with: the vertically centred text field and
// its read-only sibling, the toolbar's translucent background, the unread badge, the full-size mouse
// tracker, the hover table row and the meeting-duration ring. Each knows nothing of the meeting; its owner
// places it and reacts to its closures. Made in code, main thread only.
#pragma once

#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

// The vertical centring of the text fields' cell: the frame inset by floor((H - ceil(h)) / 2) at top and
// bottom, h the font's bounding height.
class BaseTextFieldCell {
public:
    static QRectF centredFrame(const QRectF& frame, const QFont& font);
    static double fontBoundingHeight(const QFont& font);
};

// A one-line text field that ends long text in an ellipsis and centres it vertically. Plain text only.
class BaseTextField : public QLabel {
    Q_OBJECT
public:
    explicit BaseTextField(QWidget* parent = nullptr);
    QString stringValue() const { return text(); }
    void setStringValue(const QString& value) { setText(value); }
    // The text as drawn (elided to the width).
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A text field that shows text and takes no mouse, selection or editing at all.
class CanEditTextField : public BaseTextField {
    Q_OBJECT
public:
    explicit CanEditTextField(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// The toolbar's dark background: it swallows clicks and drags and reports the pointer leaving.
class ToolbarBottomEffectView : public QWidget {
    Q_OBJECT
public:
    explicit ToolbarBottomEffectView(QWidget* parent = nullptr);
    std::function<void(bool)> trackBlock;  // told true when the pointer leaves
    static QColor fillColor();

protected:
    void paintEvent(QPaintEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// The red unread badge (no number).
class MtgUIBageView : public QWidget {
    Q_OBJECT
public:
    explicit MtgUIBageView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A transparent full-size view that reports the pointer's moves and its leaving.
class MtgMouseParentView : public QWidget {
    Q_OBJECT
public:
    explicit MtgMouseParentView(QWidget* parent = nullptr);
    bool _trankAre = false;                 // tracking is on
    std::function<void(QEvent*)> trackBlock;  // every move and the exit
    void addTrackArea();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// A table row whose label turns blue under the pointer and black when it leaves.
class ToolBarTableRowView : public QWidget {
    Q_OBJECT
public:
    explicit ToolBarTableRowView(QWidget* parent = nullptr);
    QPointer<QLabel> textLable;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// The ring of the meeting clock: a dim full circle, a bright arc for the elapsed part of the minute, the
// time in the middle. Setting the values does not redraw; the owner asks for it.
class MtgUIMeetingDurationCircleView : public QWidget {
    Q_OBJECT
public:
    explicit MtgUIMeetingDurationCircleView(QWidget* parent = nullptr);
    std::optional<float> progress = 0.0f;
    std::optional<QString> content = QStringLiteral("00:00");
    static constexpr int _textLeftMargin = 1;
    static constexpr int _textHeight = 14;

protected:
    void paintEvent(QPaintEvent* event) override;
};
