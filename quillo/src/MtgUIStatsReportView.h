// The statistics report's text view in the network information window: the report's lines drawn one under
// the other, read-only, selectable with the mouse (copy with the usual key or the context menu).
//
// The report is rewritten every second and runs to thousands of lines in a large meeting, so a new report
// costs what it changes on screen: its lines are compared with the lines on show and only the visible lines
// that differ are repainted; nothing is laid out again unless the number of lines changes (then only the
// view's height). While the view is hidden or its window minimised a new report only waits; it goes in when
// the view shows again. The scroll position and the selection (kept as line and column) survive an update.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

class MtgUIStatsReportView : public QWidget {
public:
    explicit MtgUIStatsReportView(QWidget* parent = nullptr);
    ~MtgUIStatsReportView() override;

    // Takes the report (on show at once, else when the view next shows).
    void setReport(const QString& text);
    // The text on show (a report still waiting is not in it).
    QString toPlainText() const { return m_text; }
    int lineCount() const { return int(m_lines.size()); }
    // Where a line is drawn, in the view's coordinates.
    QRect lineRect(int line) const;

    QString selectedText() const;
    void selectAll();
    void copy() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Line {
        int start = 0, length = 0;
    };
    struct Pos {
        int line = 0, column = 0;
        bool operator==(const Pos&) const = default;
    };

    bool p_onShow() const;
    void p_applyPending();
    void p_watchWindow();
    void p_updateMetrics();
    QString p_line(int line) const;
    Pos p_posAt(const QPoint& point) const;
    int p_columnX(int line, int column) const;
    std::pair<Pos, Pos> p_selection() const;  // start, end (end exclusive), clamped to the text

    QString m_text;
    std::vector<Line> m_lines;
    QString m_pending;
    bool m_hasPending = false;
    std::vector<Line> m_scratch;
    int m_step = 0, m_ascent = 0;
    Pos m_anchor, m_cursor;
    QPointer<QWidget> m_watched;  // the window whose minimising is followed
};
