// The small views of the site panel: the card and the error panel's backgrounds, the hover button, the error
// text with its two links, the label, the address input with its hover and error borders, the drop-down row.
#pragma once

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRectF>
#include <QWidget>
#include <functional>

// The card and the drop-down: the window background colour.
class SiteMainView : public QWidget {
    Q_OBJECT
public:
    explicit SiteMainView(QWidget* parent = nullptr);
};

// The error panel: a click inside it goes no further.
class SetErrorBackView : public SiteMainView {
    Q_OBJECT
public:
    using SiteMainView::SiteMainView;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A button highlighted while the pointer is over it, once setupTrackingArea() was called.
class ExtenButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    void setupTrackingArea() { m_tracking = true; }
    bool isHighlighted() const { return m_highlighted; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_tracking = false;
    bool m_highlighted = false;
};

// The geometry of the "done" button's cell: the title centred across at y 100 in its own size, the image 15 x 15
// at x 10, centred down.
class ConfigButtonCell {
public:
    static QRectF titleRect(const QRectF& bounds, const QSizeF& titleSize);
    static QRectF imageRect(const QRectF& bounds);
};

// The "done" button: filled with the selection colour, "完成" centred in white over it. It has no hover
// tracking, so the pointer passing over it changes nothing. No screen places it.
class ConfigBackButton : public QPushButton {
    Q_OBJECT
public:
    explicit ConfigBackButton(QWidget* parent = nullptr);
    static QString doneText() { return QString::fromUtf8("\u5b8c\u6210"); }
    ConfigButtonCell cell;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class SiteTextFieldDelegate {
public:
    virtual ~SiteTextFieldDelegate() = default;
    virtual void siteTextFieldDidClick(const QString& link) = 0;
};

// The error text: a click on one of its two link pieces reports "retryStr" or "checkSiteStr".
class SiteTextField : public QLabel {
    Q_OBJECT
public:
    explicit SiteTextField(QWidget* parent = nullptr);
    // The four pieces; the second and the fourth are the links.
    void setPieces(const QString& lead, const QString& retry, const QString& middle, const QString& check);
    SiteTextFieldDelegate* siteDelegate = nullptr;
};

// A one-line label, vertically centred, that keys do not change.
class SetBaseTextField : public QLabel {
    Q_OBJECT
public:
    explicit SetBaseTextField(QWidget* parent = nullptr);
    void setTextColor(const QColor& color);
    QColor textColor() const { return m_color; }

private:
    QColor m_color = Qt::black;
};

// The address input: a 1-point quiet border, 2 points of the selection colour under the pointer, red after
// showErrorBorder() until the pointer next enters or leaves.
class SetInputTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit SetInputTextField(QWidget* parent = nullptr);
    void showErrorBorder() { p_border(1, QColor("#EC1B12")); }
    int borderWidth() const { return m_borderWidth; }
    QColor borderColor() const { return m_borderColor; }
    std::function<void()> textFieldMouseDown;

    static QColor quietBorderColor() { return QColor(0, 0, 0, 26); }
    static QColor selectedControlColor() { return QColor("#0064E1"); }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void p_border(int width, const QColor& color);
    int m_borderWidth = 1;
    QColor m_borderColor;
};

// One row of the drop-down, 36 high; its text takes the selection colour under the pointer.
class SetTableRowView : public QWidget {
    Q_OBJECT
public:
    explicit SetTableRowView(const QString& text, QWidget* parent = nullptr);
    SetBaseTextField* textLable = nullptr;

signals:
    void clicked(const QString& text);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};
