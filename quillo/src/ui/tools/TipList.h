// The tips list of the meeting UI without its window: which tips are on show, in which order, which are
// dropped, and when each one goes. A row sink (the tips table, or a test) hears every row inserted and
// removed. Main thread only; timers run on QuilloClock.
#pragma once

#include <QString>
#include <deque>
#include <memory>
#include <optional>

// The icon of a tip.
enum class TipImageType : int { obtain = 101, lose = 102, none = 103 };
// The placement a caller asks for (recorded; the list is placed the same way whatever the origin).
enum class TipOrigin : int { top = 1001, center = 1002, bottom = 1003 };

// The case of a raw value, nothing for any other value.
std::optional<TipImageType> tipImageTypeFromRaw(int raw);
std::optional<TipOrigin> tipOriginFromRaw(int raw);

// One tip.
struct MessageItem {
    QString text;
    double time = 5.0;  // seconds the tip stays
    qint64 tag = -1;    // running number, identifies the tip for its removal
    bool isHandup = false;
    TipImageType imageTag = TipImageType::obtain;
    TipOrigin local = TipOrigin::top;
};

// Hears the list's row changes as they happen (the list already changed when called).
class TipRowSink {
public:
    virtual ~TipRowSink() = default;
    // A row added at `row` (always the new last row); it slides down into place.
    virtual void insertRow(int row, const MessageItem& item) = 0;
    // The row at `row` went; it slides up and out.
    virtual void removeRow(int row) = 0;
};

class TipList {
public:
    static constexpr int kMaxTips = 5;

    // The texts the drop rules compare with (localised "handsDown", "handsUpEnd", "handsUp").
    struct Texts {
        QString handsDown;
        QString handsUpEnd;
        QString handsUp;
    };
    static Texts localizedTexts();

    explicit TipList(Texts texts = localizedTexts());
    ~TipList();
    TipList(const TipList&) = delete;
    TipList& operator=(const TipList&) = delete;

    void setSink(TipRowSink* sink) { m_sink = sink; }

    // Adds a tip unless a drop rule applies: the newest row goes when 5 are on show, the new one is
    // appended and its removal is armed for `time` seconds. Answers whether the tip was added.
    bool showTip(const QString& text, TipImageType imageType, TipOrigin origin, double time);
    // Arms the removal of the tip with `tag` in `after` seconds; a tag no longer listed then removes nothing.
    void removeTip(qint64 tag, double after);
    // Removes the listed tip with `tag` now; false when none is listed.
    bool removeTag(qint64 tag);

    const std::deque<MessageItem>& items() const { return m_items; }
    qint64 nextTag() const { return m_messageNumber; }
    const Texts& texts() const { return m_texts; }

private:
    bool p_dropped(const QString& text) const;

    Texts m_texts;
    std::deque<MessageItem> m_items;  // oldest first; row i shows element i
    qint64 m_messageNumber = 0;
    TipRowSink* m_sink = nullptr;
    std::shared_ptr<TipList*> m_self;  // pending removals hold it weakly
};
