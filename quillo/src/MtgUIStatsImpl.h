// The statistics module: the meeting core's statistics observer (through an observer object it owns, the
// kit holding it weakly), the records and report of MtgUIStatsCore, and the report's text view that the
// network information window shows. Main thread only.
#pragma once

#include <QPointer>
#include <QScrollArea>
#include <memory>

#include "MtgUIStatsCore.h"
#include "MtgUIStatsReportView.h"
#include "QuilloModules.h"

class MtgEngineMediaStatsObserver;

class MtgUIStatsImpl : public MtgUIStatsKit {
public:
    MtgUIStatsImpl();
    ~MtgUIStatsImpl() override;

    void onJoinMeeting(qint64 uid, const QString& displayName, qint64 result) override;
    void onLeaveMeeting(qint64 result) override;
    void onDisconnect() override;
    void setStatsView(QWidget* view) override;
    void onUserJoin(qint64 uid, const QString& displayName) override;
    void onUserLeave(qint64 uid) override;
    void onLocalAudioStatus(qint64 status) override;
    void onRemoteAudioStatus(qint64 uid, qint64 status) override;
    void onLocalVideoStatus(const QString& sourceID, qint64 status) override;
    void onRemoteVideoStatus(qint64 uid, const QString& sourceID, qint64 status) override;
    void onSubscribeStream(qint64 uid, const QString& sourceID, qint64 dataType) override;
    void onUnsubscribeStream(qint64 uid, const QString& sourceID, qint64 dataType) override;

    // Writes the report (kept as the core's lagerText), hands the summary to _statsStreamsMacClosure when
    // set, and answers the report.
    QString buildStatsReport();
    // Rebuilds the report and hands it to the text view (which takes it in only while on show).
    void p_showText();

    MtgUIStatsCore& core() { return m_core; }
    const QString& lagerText() const { return m_core.lagerText; }
    MtgUIStatsReportView* statsTextView() const { return m_statsView; }
    QScrollArea* scrollView() const { return m_scrollView; }
    // The object registered as the engine's statistics observer (it forwards to this module).
    std::shared_ptr<MtgEngineMediaStatsObserver> statsObserver() const;

private:
    void p_setReport(const QString& text);

    MtgUIStatsCore m_core;
    QPointer<MtgUIStatsReportView> m_statsView;
    QPointer<QScrollArea> m_scrollView;
    class Observer;
    std::shared_ptr<Observer> m_observer;
};
