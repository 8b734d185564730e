// The version check: the service's reply steers the updater (where its feed is, whether it asks or works
// quietly). The updater reads a signed feed naming a newer package, downloads it to
// <CacheLocation>/updates/, checks its size and SHA-256, and offers "Install".
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "UpdateFeed.h"

class QNetworkAccessManager;
#include <QNetworkReply>
class QFile;

// The software-update framework as the version check drives it.
class IUpdater {
public:
    virtual ~IUpdater() = default;
    // An invalid URL is "no feed".
    virtual void setFeedURL(const QUrl& url) = 0;
    // Grade 1: check, download quietly, then offer the install.
    virtual void silentUpdate() = 0;
    // Grade 2: check and ask before the download.
    virtual void promptUpdate() = 0;
};

// Updates off (no trusted key in this build).
class NullUpdater : public IUpdater {
public:
    void setFeedURL(const QUrl&) override {}
    void silentUpdate() override;
    void promptUpdate() override;
};

class FeedUpdater : public QObject, public IUpdater {
    Q_OBJECT
public:
    enum class Outcome { UpToDate, Declined, Installed, Failed };
    FeedUpdater(QString publicKeyPem, QString runningVersion, QString downloadFolder,
                QObject* parent = nullptr);
    ~FeedUpdater() override;

    void setFeedURL(const QUrl& url) override { m_feedUrl = url; }
    void silentUpdate() override { start(false); }
    void promptUpdate() override { start(true); }

    QUrl feedURL() const { return m_feedUrl; }
    bool isBusy() const { return m_busy; }

    // Hooks (the defaults ask with message boxes and install with pkexec apt-get, else xdg-open).
    std::function<bool(const appshell::UpdateFeed&)> askToDownload;
    std::function<bool(const QString& file)> askToInstall;
    std::function<bool(const QString& file)> installer;

    // The default installer: "pkexec apt-get install -y FILE" when pkexec is found, else "xdg-open FILE".
    static bool systemInstall(const QString& file);

signals:
    void finished(FeedUpdater::Outcome outcome, const QString& detail);

private:
    void start(bool prompt);
    void p_fetch(const QUrl& url, qint64 limit, std::function<void(bool ok, QByteArray body)> done);
    void p_download(const appshell::UpdateFeed& feed);
    void p_offerInstall(const QString& file);
    void p_finish(Outcome outcome, const QString& detail);

    QString m_key;
    QString m_running;
    QString m_folder;
    QUrl m_feedUrl;
    bool m_busy = false;
    QNetworkAccessManager* m_net = nullptr;
    QPointer<QNetworkReply> m_download;
    std::unique_ptr<QFile> m_file;
};

// One check: the reply of HttpManager::version() mapped onto six actions, all on the main thread.
class VersionUpManager {
public:
    struct Actions {
        std::function<void()> begin;
        std::function<void()> noUpdate;
        std::function<void(const QString& feed)> setFeedURL;
        std::function<void(const QString& feed, int distribution, const QString& version)> silentUpdate;
        std::function<void(const QString& feed, int distribution, const QString& version)> promptUpdate;
        std::function<void()> other;
    };
    // Sends the version request and hands its outcome to the actions.
    static void checkVersion(Actions actions);
    // The actions that drive an updater (the two callers' wiring).
    static Actions actionsFor(IUpdater& updater);
    // Runs the actions for one reply; a failed request is handleFailure.
    void handleReply(const nlohmann::json& reply, const Actions& actions);
    static void handleFailure(const Actions& actions);

    QStringList _newVersionCount;
};

// The updater of this process: a FeedUpdater when the build carries a trusted key (a release key, or this
// build tree's own key while the binary runs from the build tree), else a NullUpdater.
IUpdater& applicationUpdater();
// The built-in public key, and whether it is a release key.
QString builtInUpdatePublicKey();
bool updatesEnabledForThisBinary();
