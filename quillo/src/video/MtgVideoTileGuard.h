// While a tile's menu or drag runs (QMenu::exec, QDrag::exec: nested loops that deliver engine events), a
// tile whose record goes is not freed under them: its view is hidden and deleted once none runs any more.
// A deleteLater made inside a nested loop would run inside that loop, so the deletion waits for the count
// to drop to zero and is then left to the loop the last menu or drag returns to. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <vector>

class MtgVideoTileGuard {
public:
    MtgVideoTileGuard() { ++depth(); }
    ~MtgVideoTileGuard();
    MtgVideoTileGuard(const MtgVideoTileGuard&) = delete;
    MtgVideoTileGuard& operator=(const MtgVideoTileGuard&) = delete;

    // Whether a tile menu or drag runs now.
    static bool active() { return depth() > 0; }
    // Hides `tile` and frees it once no menu or drag runs (at once when none does; else through the event loop
    // once the last one ended).
    static void release(QWidget* tile);
    static size_t pending() { return waiting().size(); }

private:
    static int& depth() {
        static int d = 0;
        return d;
    }
    static std::vector<QPointer<QWidget>>& waiting() {
        static std::vector<QPointer<QWidget>> w;
        return w;
    }
};
