// The views of the tips list: one row (a dark rounded bubble with an icon and the text), the table of rows
// that slide in at the bottom and up and out, and the tips window, masked to its bubbles. Main thread only.
#pragma once

#include <QList>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include "TipList.h"
#include "ui/FloatingWindow.h"

class QLabel;
class QPropertyAnimation;

// The icon of a tip (from the bundle, drawn when the bundle has none); null for `none`.
QPixmap tipIcon(TipImageType type);

// One row: `tipView` (the bubble) holding `tipImageView` and `topicLable`.
class MtgUITipCellView : public QWidget {
public:
    static constexpr int kRowHeight = 56;
    static constexpr int kRowWidth = 720;

    explicit MtgUITipCellView(QWidget* parent = nullptr);
    void setItem(const MessageItem& item);

    QWidget* tipView = nullptr;
    QLabel* tipImageView = nullptr;
    QLabel* topicLable = nullptr;
    qint64 tag = -1;
};

// The tips list: one row per tip, row i at the height of i rows; it follows a TipList as its row sink.
class TipTableiew : public QWidget, public TipRowSink {
    Q_OBJECT
public:
    explicit TipTableiew(QWidget* parent = nullptr);
    ~TipTableiew() override;

    void insertRow(int row, const MessageItem& item) override;
    void removeRow(int row) override;

    // The rows in order (rows sliding out are no longer listed).
    const QList<MtgUITipCellView*>& rows() const { return m_rows; }
    // The bubbles where they are now, rows sliding out included, in this view's coordinates.
    QRegion bubbles() const;
    bool animating() const;
    // Ends every slide at once.
    void finishAnimations();

signals:
    // A row moved, came or went: the window's mask follows.
    void rowsMoved();

private:
    void p_slide(MtgUITipCellView* cell, int toY, bool leaving);

    QList<MtgUITipCellView*> m_rows;
    QList<QPointer<QPropertyAnimation>> m_animations;
};

// The tips window "tipsWindow": frameless, on top, taking neither focus nor input, 720 x 720, shown only
// where its bubbles are. It holds the tips table while it lives and gives it back when destroyed.
class TipsWindow : public FloatingWindow {
    Q_OBJECT
public:
    static constexpr int kSize = 720;

    TipsWindow();
    ~TipsWindow() override;

    void setTable(TipTableiew* table);
    TipTableiew* table() const { return m_table; }
    // Masks the window to the table's bubbles; hides it while there is none.
    void updateMask();

private:
    QPointer<TipTableiew> m_table;
};
