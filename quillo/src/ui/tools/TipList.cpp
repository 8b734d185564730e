/*
 * Keeps the tips on show in a deque of at most five, oldest first, and tells an optional row sink
 * of each insertion and removal right after the deque changes. showTip applies the drop rules,
 * evicts the oldest tip when full, appends, and arms a timed removal on QuilloClock. The timers
 * reach the list only through a weak pointer, so they do nothing once it is destroyed.
 */
#include "TipList.h"

#include <algorithm>
#include <cmath>

#include "LocalizedString.h"
#include "QuilloClock.h"

std::optional<TipImageType> tipImageTypeFromRaw(int raw) {
    switch (raw) {
        case 101: return TipImageType::obtain;
        case 102: return TipImageType::lose;
        case 103: return TipImageType::none;
        default: return std::nullopt;
    }
}

std::optional<TipOrigin> tipOriginFromRaw(int raw) {
    switch (raw) {
        case 1001: return TipOrigin::top;
        case 1002: return TipOrigin::center;
        case 1003: return TipOrigin::bottom;
        default: return std::nullopt;
    }
}

TipList::Texts TipList::localizedTexts() {
    return {localizedString("handsDown"), localizedString("handsUpEnd"), localizedString("handsUp")};
}

TipList::TipList(Texts texts) : m_texts(std::move(texts)), m_self(std::make_shared<TipList*>(this)) {}

TipList::~TipList() = default;

bool TipList::p_dropped(const QString& text) const {
    // Compares only with the newest tip: hands down right after hands-up-end, hands-up-end right
    // after hands down, and a repeated hands down are dropped; an empty list drops nothing.
    if (m_items.empty()) return false;
    const QString& last = m_items.back().text;
    if (text == m_texts.handsDown && last == m_texts.handsUpEnd) return true;
    if (text == m_texts.handsUpEnd && last == m_texts.handsDown) return true;
    return last == text && text == m_texts.handsDown;
}

bool TipList::showTip(const QString& text, TipImageType imageType, TipOrigin origin, double time) {
    if (p_dropped(text)) return false;
    MessageItem item;
    item.text = text;
    item.imageTag = imageType;
    item.local = origin;
    // The emptiness check matters because any text contains an empty string.
    item.isHandup = !m_texts.handsUp.isEmpty() && text.contains(m_texts.handsUp);
    item.time = time;
    // Dropped tips take no number, so tags run without gaps among added tips.
    item.tag = m_messageNumber++;
    if (int(m_items.size()) >= kMaxTips) {
        // The oldest row goes before the new one is inserted, so with five on show the sink hears
        // removeRow(0) and then insertRow(4).
        m_items.pop_front();
        if (m_sink) m_sink->removeRow(0);
    }
    m_items.push_back(item);
    if (m_sink) m_sink->insertRow(int(m_items.size()) - 1, item);
    removeTip(item.tag, item.time);
    return true;
}

void TipList::removeTip(qint64 tag, double after) {
    // A time that is no number, or negative, removes at once; a huge one is kept to a day.
    double seconds = std::isfinite(after) ? after : 0;
    seconds = std::clamp(seconds, 0.0, 86400.0);
    std::weak_ptr<TipList*> weak = m_self;
    QuilloClock::current().schedule(qint64(std::llround(seconds * 1000.0)), [weak, tag] {
        if (auto self = weak.lock()) (*self)->removeTag(tag);
    });
}

bool TipList::removeTag(qint64 tag) {
    // The index found is the row number, since row i shows element i; a tag already evicted by the
    // cap finds nothing.
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].tag != tag) continue;
        m_items.erase(m_items.begin() + std::ptrdiff_t(i));
        if (m_sink) m_sink->removeRow(int(i));
        return true;
    }
    return false;
}
