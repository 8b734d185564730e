// The view shown instead of the site's page when the stored site cannot be reached, or when the page's own
// process ended: a picture and under it the sentence that the connection failed (or that the page stopped), with
// the underlined retry and site-settings buttons over its blanks.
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
    // The sentence with the blank stretches under the buttons, and the buttons' titles.
    static QString sentence();
    static QString retryTitle();
    static QString checkSiteTitle();
    // The sentence when the site's page itself stopped (its process ended), not the connection; the same blanks.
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
    QPushButton* _retryBtn = nullptr;
    QPushButton* _checkBtn = nullptr;
};
