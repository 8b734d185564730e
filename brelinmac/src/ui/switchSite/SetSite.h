// The site panel over the main window's page: the address input with the recent sites and their search,
// confirm (the address is normalised and checked with the service before it is stored), cancel, and the error
// panel with its retry and check-the-site links.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "SiteControls.h"

class LoadingCircleView;

class SwitchSiteDelegate {
public:
    virtual ~SwitchSiteDelegate() = default;
    virtual void switchSiteDidFinish() = 0;
    virtual void switchSiteDidCancel() = 0;
};

class SetSite : public QWidget, public SiteTextFieldDelegate {
    Q_OBJECT
public:
    explicit SetSite(QWidget* parent = nullptr);
    ~SetSite() override;

    // The owner; cleared by the owner after a cancel.
    SwitchSiteDelegate* switchSiteDelegate = nullptr;

    void p_sureToSet();
    void p_cancle();
    void validateSite();
    void retry() { validateSite(); }
    void exitError() { removeNetError(); }
    void siteTextFieldDidClick(const QString& link) override;

    // For the owner and the tests.
    SetInputTextField* siteTextField() const { return _siteTextField; }
    ExtenButton* configButton() const { return _configBtn; }
    ExtenButton* cancelButton() const { return _cancleBtn; }
    QWidget* card() const { return mainView; }
    bool errorShown() const { return errorMainView && errorMainView->isVisible(); }
    bool validating() const;
    QWidget* errorPanel() const { return errorMainView; }
    // The rows the drop-down shows now (none while it is closed).
    QStringList dropDownRows() const;
    int dropDownHeight() const;
    QWidget* dropDown() const { return _listBackGroudView; }
    const QStringList& listArray() const { return m_listArray; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void loadSiteList();
    void setupViews();
    void saveSite();
    void finishSwitch();
    void showNetError();
    void removeNetError();
    void showRows(const QStringList& rows, int height);
    void closeDropDown();
    void p_layout();
    int listRoom() const;  // the most height the open list may take

    SiteMainView* mainView = nullptr;
    SetBaseTextField* m_title = nullptr;
    SetInputTextField* _siteTextField = nullptr;
    ExtenButton* _configBtn = nullptr;
    ExtenButton* _cancleBtn = nullptr;
    SiteMainView* _listBackGroudView = nullptr;
    SetErrorBackView* errorMainView = nullptr;
    ExtenButton* exitBtn = nullptr;
    SiteTextField* errorTextField = nullptr;
    QPointer<LoadingCircleView> activeIndicator;
    QStringList m_listArray;
    int _listCont = 0;
    bool m_editingStarted = false;
};
