// The notice the floating screen-share toolbar shows while the local user shares the screen: one label,
// taller for languages whose text wraps more. Main thread only.
#pragma once

#include <QWidget>

class QLabel;

class MtgUIShareScreenToastVC : public QWidget {
public:
    static constexpr int kViewWidth = 300;
    static constexpr int kViewHeight = 72;

    explicit MtgUIShareScreenToastVC(QWidget* parent = nullptr);

    // The label's size for the UI language: 276 x 40 for Simplified Chinese, else 276 x 60.
    static QSize labelSize(bool simplifiedChinese);

    QLabel* label() const { return m_label; }

private:
    QLabel* m_label;
};
