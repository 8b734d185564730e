// The view shown instead of the site's page when the stored site cannot be reached: a picture, the fixed
// sentence, and the two underlined buttons "重试" (retry) and "站点设置" (site settings) over its gaps.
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
    static QString sentence();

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
