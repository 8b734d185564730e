// The view shown instead of the site's page when the stored site cannot be reached, or when the page's own
// process ended: a picture and one line under it, centred: the sentence (of the lost connection or of the
// stopped page), the underlined "Retry" button, "or" and the underlined site-settings button, in the system's
// language (Simplified Chinese or English).
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

class LostNetDelegate {
public:
    virtual ~LostNetDelegate() = default;
    virtual void lostNetRetry() = 0;
    virtual void lostNetCheckSite() = 0;
};

class LostIntnetView : public QWidget {
    Q_OBJECT
public:
    explicit LostIntnetView(QWidget* parent = nullptr);
    // The line's words: the sentence before the retry button and the word between the two buttons.
    static QString sentence();
    static QString orWord();
    // The sentence when the site's page itself stopped (its process ended), not the connection.
    static QString pageStoppedSentence();
    // Which of the two the view says; the buttons stay as they are.
    void setPageStopped(bool stopped);

    LostNetDelegate* _lostNetDelegate = nullptr;
    void retry();
    void checkSite();

    QPushButton* retryButton() const { return _retryBtn; }
    QPushButton* checkButton() const { return _checkBtn; }
    QLabel* textField() const { return _textField; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void setupViews();
    QLabel* _ImageView = nullptr;
    QLabel* _textField = nullptr;
    QLabel* _orField = nullptr;
    QPushButton* _retryBtn = nullptr;
    QPushButton* _checkBtn = nullptr;
};
