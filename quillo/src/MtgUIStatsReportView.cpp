/*
 * Shows the statistics report as a read-only, selectable text widget drawn line by line at a fixed
 * step. setReport only stores the text as pending. It is applied when the view is visible and its
 * window is not minimised, either straight away or later from the show, parent-change and
 * window-state events. Applying splits the text into line offsets and repaints only the visible
 * lines whose text changed. Selection is held as an anchor and a cursor (line, column). Mouse,
 * double-click, keys and the context menu move them, and every use clamps them to the current
 * lines.
 */
#include "MtgUIStatsReportView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <algorithm>

namespace {

constexpr int kMargin = 4;    // around the text
constexpr int kIndent = 20;   // before each line
constexpr int kLineGap = 5;   // between lines

}  // namespace

MtgUIStatsReportView::MtgUIStatsReportView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    setAutoFillBackground(false);
    p_updateMetrics();
}

MtgUIStatsReportView::~MtgUIStatsReportView() {
    if (m_watched) m_watched->removeEventFilter(this);
}

void MtgUIStatsReportView::setReport(const QString& text) {
    // A newer text replaces any pending one, so while the view is hidden only the latest report is
    // applied.
    m_pending = text;
    m_hasPending = true;
    if (p_onShow()) p_applyPending();
}

bool MtgUIStatsReportView::p_onShow() const {
    return isVisible() && !window()->isMinimized();
}

void MtgUIStatsReportView::p_applyPending() {
    if (!m_hasPending) return;
    m_hasPending = false;
    // The pending text is moved out and reset, so a second call finds m_hasPending false and does
    // nothing.
    const QString text = std::move(m_pending);
    m_pending = QString();

    // m_scratch is reused, and the swap below hands the old line table back to it, so the two
    // buffers alternate without reallocating.
    std::vector<Line>& next = m_scratch;
    next.clear();
    next.reserve(m_lines.size() + 1);
    const QChar* data = text.constData();
    const int size = int(text.size());
    int start = 0;
    // Each entry is an offset and a length into the text. "a\nbc" gives {0,1} and {2,2}, and "a\n"
    // gives {0,1} and {2,0}, while empty text gives no lines at all.
    for (int i = 0; i < size; ++i) {
        if (data[i] == u'\n') {
            next.push_back({start, i - start});
            start = i + 1;
        }
    }
    if (size > 0) next.push_back({start, size - start});  // the last line, empty after a final line break

    // visibleRegion is the part not hidden by the scroll area's viewport, in the widget's own
    // coordinates.
    const QRect visible = visibleRegion().boundingRect();
    QRect dirty;
    if (next.size() == m_lines.size()) {
        // Only the visible lines matter: the rest is drawn from the new text when it scrolls into view.
        if (!visible.isEmpty() && m_step > 0 && !next.empty()) {
            // With a step of 20 and visible rows 100 to 259, first is (100-4)/20 = 4 and last is
            // (259-4)/20 = 12. max and min keep both inside the table.
            const int first = std::max(0, (visible.top() - kMargin) / m_step);
            const int last = std::min(int(next.size()) - 1, (visible.bottom() - kMargin) / m_step);
            for (int i = first; i <= last; ++i) {
                const QStringView was = QStringView(m_text).mid(m_lines[i].start, m_lines[i].length);
                const QStringView is = QStringView(text).mid(next[i].start, next[i].length);
                if (was != is) dirty |= lineRect(i);
            }
        }
    } else {
        // A different line count changes the height and can shift lines, so the whole visible part
        // is repainted.
        dirty = visible;
    }
    const bool heightChanged = next.size() != m_lines.size();
    // The line entries refer to m_text by offset, so the text and the table must be replaced
    // together.
    m_text = text;
    m_lines.swap(next);
    // The minimum height is 2*4 plus one step per line; 30 lines at a step of 20 need 608 pixels.
    if (heightChanged) setMinimumHeight(2 * kMargin + int(m_lines.size()) * m_step);
    if (!dirty.isEmpty()) update(dirty.intersected(visible));
}

void MtgUIStatsReportView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    p_watchWindow();
    // (A minimised window's widgets may be shown too, without being seen.)
    if (p_onShow()) p_applyPending();
}

void MtgUIStatsReportView::p_watchWindow() {
    QWidget* w = window();
    // A view that is its own window gets its state changes through changeEvent, so it watches
    // nothing. The same window is never filtered twice.
    if (w == this || w == m_watched.data()) return;
    if (m_watched) m_watched->removeEventFilter(this);
    m_watched = w;
    w->installEventFilter(this);
}

bool MtgUIStatsReportView::eventFilter(QObject* watched, QEvent* event) {
    // The filter only reacts to minimise and restore of the watched window and never consumes the
    // event.
    if (watched == m_watched.data() && event->type() == QEvent::WindowStateChange && p_onShow()) p_applyPending();
    return QWidget::eventFilter(watched, event);
}

void MtgUIStatsReportView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        p_updateMetrics();
        update();
    } else if (event->type() == QEvent::ParentChange && isVisible()) {
        // A reparented view can belong to another window, so the filter moves to that window.
        p_watchWindow();
    } else if (event->type() == QEvent::WindowStateChange && p_onShow()) {
        p_applyPending();
    }
}

void MtgUIStatsReportView::p_updateMetrics() {
    const QFontMetrics fm(font());
    // Every line takes the font height plus the 5-pixel gap. paintEvent, p_posAt and lineRect all
    // index lines by this step.
    m_step = fm.height() + kLineGap;
    m_ascent = fm.ascent();
    setMinimumHeight(2 * kMargin + int(m_lines.size()) * m_step);
}

QRect MtgUIStatsReportView::lineRect(int line) const {
    // The width is at least 1, so a line rect is never empty while the widget has no width.
    return QRect(0, kMargin + line * m_step, std::max(width(), 1), m_step);
}

QString MtgUIStatsReportView::p_line(int line) const {
    const Line& l = m_lines[size_t(line)];
    // The result shares m_text's buffer without copying, so it is only valid until m_text is next
    // replaced; callers use it within the same call.
    return QString::fromRawData(m_text.constData() + l.start, l.length);
}

int MtgUIStatsReportView::p_columnX(int line, int column) const {
    return kMargin + kIndent + QFontMetrics(font()).horizontalAdvance(p_line(line), column);
}

MtgUIStatsReportView::Pos MtgUIStatsReportView::p_posAt(const QPoint& point) const {
    if (m_lines.empty() || m_step <= 0) return {};
    const int line = std::clamp((point.y() - kMargin) / m_step, 0, int(m_lines.size()) - 1);
    if (point.y() < kMargin) return {line, 0};
    const QString text = p_line(line);
    const QFontMetrics fm(font());
    const int x = point.x() - kMargin - kIndent;
    int column = 0;
    int left = 0;
    // The column stops at the first character whose midpoint lies right of x. With 8-pixel
    // characters, x = 3 gives column 0 and x = 5 gives column 1. Points left of the indent give 0,
    // and points past the end give the line's length.
    while (column < text.size()) {
        const int right = fm.horizontalAdvance(text, column + 1);
        if (x < (left + right) / 2) break;
        left = right;
        ++column;
    }
    return {line, column};
}

std::pair<MtgUIStatsReportView::Pos, MtgUIStatsReportView::Pos> MtgUIStatsReportView::p_selection() const {
    Pos a = m_anchor, b = m_cursor;
    // The ends are ordered first and clamped afterwards, because a newer report can have fewer or
    // shorter lines than when the selection was made.
    if (b.line < a.line || (b.line == a.line && b.column < a.column)) std::swap(a, b);
    if (m_lines.empty()) return {{}, {}};
    const int lastLine = int(m_lines.size()) - 1;
    auto clamp = [&](Pos& p) {
        // An end past the last line moves to the end of the last line.
        if (p.line > lastLine) p = {lastLine, m_lines.back().length};
        p.column = std::clamp(p.column, 0, m_lines[size_t(p.line)].length);
    };
    clamp(a);
    clamp(b);
    return {a, b};
}

QString MtgUIStatsReportView::selectedText() const {
    const auto [a, b] = p_selection();
    // An empty selection copies nothing. Otherwise the lines are joined with line breaks, with
    // none after the last.
    if (a == b) return {};
    QString out;
    for (int i = a.line; i <= b.line; ++i) {
        const QString line = p_line(i);
        const int from = i == a.line ? a.column : 0;
        const int to = i == b.line ? b.column : int(line.size());
        out += QStringView(line).mid(from, to - from);
        if (i != b.line) out += u'\n';
    }
    return out;
}

void MtgUIStatsReportView::selectAll() {
    m_anchor = {};
    // The cursor goes after the last character of the last line; with no lines, both ends stay at
    // the start.
    m_cursor = m_lines.empty() ? Pos{} : Pos{int(m_lines.size()) - 1, m_lines.back().length};
    update();
}

void MtgUIStatsReportView::copy() const {
    const QString text = selectedText();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void MtgUIStatsReportView::paintEvent(QPaintEvent* event) {
    if (m_lines.empty() || m_step <= 0) return;
    QPainter painter(this);
    const QRect area = event->rect();
    // Only lines that meet the damaged rect are drawn, found by the same step arithmetic as in
    // p_applyPending.
    const int first = std::max(0, (area.top() - kMargin) / m_step);
    const int last = std::min(int(m_lines.size()) - 1, (area.bottom() - kMargin) / m_step);
    const auto [selA, selB] = p_selection();
    const bool selected = !(selA == selB);
    const QColor text = palette().color(QPalette::WindowText);
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlightedText = palette().color(QPalette::HighlightedText);
    const int left = kMargin + kIndent;
    for (int i = first; i <= last; ++i) {
        const QString line = p_line(i);
        const int baseline = kMargin + i * m_step + m_ascent;
        painter.setPen(text);
        painter.drawText(left, baseline, line);
        if (!selected || i < selA.line || i > selB.line) continue;
        // The selected part: the highlight, and the line again over it in the highlighted text colour.
        const int x0 = i == selA.line ? p_columnX(i, selA.column) : left;
        // Lines inside the selection are highlighted from the text's left edge to the widget's
        // right edge.
        const int x1 = i == selB.line ? p_columnX(i, selB.column) : width();
        // Nothing is highlighted when the selection ends at this line's start, for example at
        // column 0 of the next line.
        if (x1 <= x0) continue;
        // The band is the line step minus the gap, so the space between selected lines stays
        // unhighlighted.
        const QRect band(x0, kMargin + i * m_step, x1 - x0, m_step - kLineGap);
        painter.save();
        painter.setClipRect(band);
        painter.fillRect(band, highlight);
        painter.setPen(highlightedText);
        painter.drawText(left, baseline, line);
        painter.restore();
    }
}

void MtgUIStatsReportView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const Pos at = p_posAt(event->position().toPoint());
    // With Shift held the old anchor stays, so the click extends the selection.
    if (!(event->modifiers() & Qt::ShiftModifier)) m_anchor = at;
    m_cursor = at;
    update();
}

void MtgUIStatsReportView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    const Pos at = p_posAt(event->position().toPoint());
    // The view repaints only when the drag actually moves the cursor to another position.
    if (at == m_cursor) return;
    m_cursor = at;
    update();
}

void MtgUIStatsReportView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_lines.empty()) return QWidget::mouseDoubleClickEvent(event);
    // The word (or value) under the pointer.
    const Pos at = p_posAt(event->position().toPoint());
    const QString line = p_line(at.line);
    auto inWord = [&](int i) { return i >= 0 && i < line.size() && !line.at(i).isSpace(); };
    int from = at.column, to = at.column;
    while (inWord(from - 1)) --from;
    while (inWord(to)) ++to;
    m_anchor = {at.line, from};
    m_cursor = {at.line, to};
    update();
}

void MtgUIStatsReportView::keyPressEvent(QKeyEvent* event) {
    // Comparing with a standard key matches the platform's own copy and select-all shortcuts.
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else {
        QWidget::keyPressEvent(event);
    }
}

void MtgUIStatsReportView::contextMenuEvent(QContextMenuEvent* event) {
    // The read-only text view's two entries, in Qt's own wording.
    QMenu menu(this);
    QAction* copyAction = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"));
    // The shortcuts only label the entries; the keys themselves are handled by keyPressEvent.
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(!selectedText().isEmpty());
    QAction* all = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"));
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(!m_lines.empty());
    // exec blocks until the menu closes and answers null when it is dismissed, which matches
    // neither action.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copyAction) copy();
    if (chosen == all) selectAll();
}
