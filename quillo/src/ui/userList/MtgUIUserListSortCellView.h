// A row of the participant sort window's sorted list (the pool's rows are painted): the entry's row name,
// numbered from 1, and, while the pointer is over the row, a remove button. Presses elsewhere on the row go
// on to the list (selection and dragging). Main thread only.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>

class MtgUIUserListSortCellView : public QWidget {
    Q_OBJECT
public:
    explicit MtgUIUserListSortCellView(QWidget* parent = nullptr);

    bool isSortedList = false;
    // The remove request: the row index (the sort window holds it weakly through a QPointer guard).
    std::function<void(int row)> removeUser;

    void configure(const QString& displayName, int row);
    void removeUserClick();
    // The name as shown ("3 Ann" in the sorted list, "Ann" in the pool).
    QString shownText() const { return m_text; }

    QPointer<QLabel> nameTextField;
    QPointer<QPushButton> removeBtn;  // the image left of the title

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void p_layout();
    QString m_text;
    int m_row = -1;
};
