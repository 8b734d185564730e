/*
 * A single row view of the sort window's lists: a plain-text label with the elided name and a
 * remove button that appears while the pointer is over a sorted row. configure stores the row
 * index and the shown text, and p_layout sizes both children and re-elides the text on every
 * resize. isSortedList must be set before configure, because configure uses it for the numbering
 * and p_layout for the label's width. A click on the remove button goes through removeUserClick to
 * the removeUser closure, which receives the stored row.
 */
#include "ui/userList/MtgUIUserListSortCellView.h"
#include "QuilloViewExtensions.h"

#include <QIcon>

#include "LocalizedString.h"
#include "PlainText.h"

MtgUIUserListSortCellView::MtgUIUserListSortCellView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover, true);
    nameTextField = new QLabel(this);
    nameTextField->setTextFormat(Qt::PlainText);
    QFont f = nameTextField->font();
    f.setPixelSize(systemFontPixels(14));
    nameTextField->setFont(f);
    removeBtn = new QPushButton(this);
    removeBtn->setObjectName(QStringLiteral("sortRemove"));
    removeBtn->setFlat(true);
    removeBtn->setFocusPolicy(Qt::NoFocus);
    removeBtn->setIcon(QIcon(resourceBundle().image(QStringLiteral("ovui_userlist_btn_sort_remove"))));
    removeBtn->setIconSize(QSize(12, 12));
    removeBtn->setText(localizedString(QStringLiteral("userListSort_label_delete"), QString()));
    removeBtn->setStyleSheet(QStringLiteral("color: rgb(236,75,75); border: none;"));
    // Hidden until the pointer enters a sorted row; configure hides it again when the view is
    // reused.
    removeBtn->hide();
    connect(removeBtn, &QPushButton::clicked, this, [this] { removeUserClick(); });
    p_layout();
}

void MtgUIUserListSortCellView::configure(const QString& displayName, int row) {
    m_row = row;
    removeBtn->hide();
    // Rows are numbered from 1, so row 2 named "Ann" shows "3 Ann"; pool rows show the bare name.
    m_text = isSortedList ? QString::number(row + 1) + QLatin1Char(' ') + displayName : displayName;
    // The tooltip carries the full text, because the label may be elided.
    quillo::setPlainToolTip(this, m_text);
    p_layout();
}

void MtgUIUserListSortCellView::removeUserClick() {
    if (removeUser) removeUser(m_row);
}

void MtgUIUserListSortCellView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // Pool rows never show the button; leaving hides it in both cases.
    if (isSortedList) removeBtn->show();
}

void MtgUIUserListSortCellView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    removeBtn->hide();
}

void MtgUIUserListSortCellView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_layout();
}

void MtgUIUserListSortCellView::p_layout() {
    // A 70-wide button placed 17 from the right edge: at width 300 it spans x 213 to 283.
    removeBtn->setGeometry(width() - 17 - 70, 0, 70, height());
    // In a sorted row the name stops at the button even while the button is hidden, so the text
    // does not re-elide on hover.
    const int right = isSortedList ? removeBtn->x() : width();
    // The label starts at x 13, the same inset the pool's painted rows use, and its width is
    // clamped at 0 for very narrow rows.
    nameTextField->setGeometry(13, 0, std::max(0, right - 13), height());
    // m_text keeps the full text; the label holds only the elided copy for its current width, so
    // this must rerun whenever the width changes.
    nameTextField->setText(nameTextField->fontMetrics().elidedText(m_text, Qt::ElideRight, nameTextField->width()));
}
