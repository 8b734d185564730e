// The About window ("ahoutWindow"): our logo and the version in a 153-point header, then the maker's rows
// (126), the contact rows (63) and the copyright (46).
#pragma once

#include <QDialog>
#include <QLabel>
#include <QStringList>
#include <QWidget>

class ABoutUSTableRowView : public QWidget {
    Q_OBJECT
public:
    explicit ABoutUSTableRowView(QWidget* parent = nullptr);
    // Shows list row - 1 of data in the first fields; the others stay hidden.
    void configure(int row, const QList<QStringList>& data);
    QList<QLabel*> _textFieldArray;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class AboutUSWindowController : public QDialog {
    Q_OBJECT
public:
    explicit AboutUSWindowController(QWidget* parent = nullptr);
    static int heightOfRow(int row);
    static QList<QStringList> buildData();
    // The version line: the localised prefix and "VersionCode" of the build.
    static QString versionLine();
    QWidget* rowView(int row) const { return m_rows.value(row); }
    // Shows the window in front, centred on the screen.
    void present();

private:
    QList<QWidget*> m_rows;
};
