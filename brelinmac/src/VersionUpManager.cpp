/*
 * Has two layers. FeedUpdater fetches the feed and its .sig, verifies and parses them, and
 * compares the version with the running one. It then downloads the .deb under a journaled
 * temporary name, checks its size and SHA-256, moves it into place and offers to install it.
 * NullUpdater only logs. VersionUpManager asks HttpManager for a version reply, turns it into an
 * appshell::VersionDecision and calls the matching Actions from the event loop, while actionsFor
 * connects those Actions to an IUpdater and applicationUpdater picks one updater per process.
 * m_busy keeps FeedUpdater to one run; every run that passes start's checks ends in p_finish.
 */
#include "VersionUpManager.h"

#include "PartialFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include "AppSettings.h"
#include "AppShellRules.h"
#include "HttpManager.h"
#include "LogRedact.h"
#include "UpdateKey.h"

using Json = nlohmann::json;

// Both entry points only log, so a build without a release key never fetches anything.
void NullUpdater::silentUpdate() {
    brelin::consoleLine("VersionUpManager: updates are off in this build (no release key)");
}

void NullUpdater::promptUpdate() {
    silentUpdate();
}

FeedUpdater::FeedUpdater(QString publicKeyPem, QString runningVersion, QString downloadFolder,
                         QObject* parent)
    : QObject(parent),
      m_key(std::move(publicKeyPem)),
      m_running(std::move(runningVersion)),
      m_folder(std::move(downloadFolder)),
      m_net(new QNetworkAccessManager(this)) {
    // Default question before a download: only Yes starts it, and No or closing the box declines.
    askToDownload = [](const appshell::UpdateFeed& feed) {
        QMessageBox box(QMessageBox::Question, appString("updateTitle"),
                        appString("updateAvailable") + " " + QString::fromStdString(feed.version),
                        QMessageBox::Yes | QMessageBox::No);
        box.setTextFormat(Qt::PlainText);  // the version comes from the server's feed
        return box.exec() == QMessageBox::Yes;
    };
    askToInstall = [](const QString&) {
        QMessageBox box(QMessageBox::Question, appString("updateTitle"), appString("updateReady"));
        QPushButton* install = box.addButton(appString("Install"), QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        // True only when Install was the button clicked; Cancel or closing the box give false.
        return box.clickedButton() == install;
    };
    installer = &FeedUpdater::systemInstall;
}

FeedUpdater::~FeedUpdater() = default;

bool FeedUpdater::systemInstall(const QString& file) {
    const QString pkexec = QStandardPaths::findExecutable("pkexec");
    // With both pkexec and apt-get found, the package is installed through apt-get as root;
    // otherwise it is handed to xdg-open. Either way the result only tells whether the process
    // started.
    if (!pkexec.isEmpty() && !QStandardPaths::findExecutable("apt-get").isEmpty())
        return QProcess::startDetached(pkexec, {"apt-get", "install", "-y", file});
    return QProcess::startDetached("xdg-open", {file});
}

void FeedUpdater::p_finish(Outcome outcome, const QString& detail) {
    m_busy = false;
    // Every outcome is logged once, and m_busy is cleared before the signal so a handler may start
    // a new run.
    brelin::consoleLine("VersionUpManager: " + detail.toStdString());
    emit finished(outcome, detail);
}

void FeedUpdater::p_fetch(const QUrl& url, qint64 limit, std::function<void(bool, QByteArray)> done) {
    QNetworkRequest request(url);
    // The transfer times out after 20 s without data, and AlwaysNetwork bypasses the cache so a
    // stale feed or signature is never read.
    request.setTransferTimeout(20000);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = m_net->get(request);
    connect(reply, &QNetworkReply::readyRead, reply, [reply, limit] {
        // Nothing is read until finished, so bytesAvailable is the whole body so far; the abort
        // then gives an error and done receives false.
        if (reply->bytesAvailable() > limit) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, limit, done = std::move(done)] {
        // deleteLater keeps the reply valid for the rest of this lambda.
        reply->deleteLater();
        const QByteArray body = reply->readAll();
        done(reply->error() == QNetworkReply::NoError && body.size() <= limit, body);
    });
}

void FeedUpdater::start(bool prompt) {
    if (m_busy) return;
    const QString scheme = m_feedUrl.scheme();
    // This return comes before m_busy is set and sends no finished signal.
    if (!m_feedUrl.isValid() || (scheme != "http" && scheme != "https")) {
        brelin::consoleLine("VersionUpManager: no usable feed address");
        return;
    }
    m_busy = true;
    const QUrl sigUrl(m_feedUrl.toString() + ".sig");
    // The feed is capped at 64 KiB and the signature at 1 KiB; the signature is fetched only after
    // the feed arrived.
    p_fetch(m_feedUrl, 64 * 1024, [this, prompt, sigUrl](bool ok, QByteArray feedBytes) {
        if (!ok) return p_finish(Outcome::Failed, "the feed could not be read");
        p_fetch(sigUrl, 1024, [this, prompt, feedBytes](bool ok2, QByteArray sig) {
            if (!ok2) return p_finish(Outcome::Failed, "the feed's signature could not be read");
            std::string error;
            const auto feed = appshell::verifyAndParseFeed(m_key.toStdString(), feedBytes.toStdString(),
                                                           sig.toStdString(), &error);
            if (!feed) return p_finish(Outcome::Failed, QString::fromStdString(error));
            // compareDotted gives nothing when either version is not a dotted number, and only a
            // positive result goes on: equal versions end as UpToDate.
            const auto cmp = appshell::compareDotted(feed->version, m_running.toStdString());
            if (!cmp) return p_finish(Outcome::Failed, "the feed's version is not a dotted number");
            if (*cmp <= 0) return p_finish(Outcome::UpToDate, "no newer version");
            // Silent runs (prompt false) go straight to the download; prompting with no
            // askToDownload counts as declined.
            if (prompt && !(askToDownload && askToDownload(*feed)))
                return p_finish(Outcome::Declined, "the update was declined");
            p_download(*feed);
        });
    });
}

void FeedUpdater::p_download(const appshell::UpdateFeed& feed) {
    const QUrl url(QString::fromStdString(feed.url));
    QString name = QFileInfo(url.path()).fileName();
    // The name is the last part of the URL path; requiring ".deb" and refusing a leading "." keeps
    // it apart from the hidden temporary names tempNameFor makes.
    if (name.isEmpty() || !name.endsWith(".deb") || name.startsWith('.'))
        return p_finish(Outcome::Failed, "the package address names no .deb file");
    if (!QDir().mkpath(m_folder)) return p_finish(Outcome::Failed, "the download folder cannot be made");
    const QString target = QDir(m_folder).filePath(name);
    const QString part = partialfiles::tempNameFor(target);
    // The temporary name is journaled before the file exists, so a run killed mid-download is
    // cleaned at the next start.
    partialfiles::begin(part);
    m_file = std::make_unique<QFile>(part);
    if (!m_file->open(QIODevice::WriteOnly))
        return p_finish(Outcome::Failed, "the download cannot be written");

    QNetworkRequest request(url);
    request.setTransferTimeout(60000);
    QNetworkReply* reply = m_net->get(request);
    m_download = reply;
    // feed.size is at most 2 GiB, so it fits in qint64.
    const qint64 size = static_cast<qint64>(feed.size);
    // tooBig is shared by the two lambdas, which outlive this call, so the finished handler knows
    // the abort came from the size check.
    auto tooBig = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, size, tooBig] {
        const QByteArray chunk = reply->readAll();
        // A chunk is written only while the total stays within the feed's size: with size 1000,
        // 900 bytes written and a 200-byte chunk, the download is aborted.
        if (m_file->size() + chunk.size() > size) {
            *tooBig = true;
            reply->abort();
            return;
        }
        m_file->write(chunk);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, size, tooBig, target, part, feed] {
        reply->deleteLater();
        // Bytes left after the last readyRead are written unless the reply was cut short.
        if (!*tooBig && reply->error() == QNetworkReply::NoError) m_file->write(reply->readAll());
        // The flush result records whether buffered writes reached the file, and the size is taken
        // before closing.
        const bool written = m_file->flush();
        const qint64 got = m_file->size();
        m_file->close();
        m_file.reset();
        // The digest is read back from disk, so it covers exactly what was written.
        const auto digest = appshell::sha256OfFile(part.toStdString());
        QString problem;
        // The order fixes the reason reported: size first, then network or write errors, then the
        // digest.
        if (*tooBig || got != size)
            problem = "the package's size does not match the feed";
        else if (reply->error() != QNetworkReply::NoError || !written)
            problem = "the package download failed";
        else if (!digest || *digest != feed.sha256)
            problem = "the package's SHA-256 does not match the feed";
        if (!problem.isEmpty()) {
            // Any problem removes the partial file and takes it off the journal.
            QFile::remove(part);
            partialfiles::end(part);
            return p_finish(Outcome::Failed, problem);
        }
        // commit renames over any earlier file of the same name and clears both journal entries;
        // on failure it has already removed the temporary.
        if (!partialfiles::commit(part, target))
            return p_finish(Outcome::Failed, "the package cannot be moved into place");
        p_offerInstall(target);
    });
}

void FeedUpdater::p_offerInstall(const QString& file) {
    // Without askToInstall the install counts as declined, and the package stays in the download
    // folder.
    if (!(askToInstall && askToInstall(file))) return p_finish(Outcome::Declined, "the install was declined");
    if (!installer || !installer(file))
        return p_finish(Outcome::Failed, "the installer could not be started");
    p_finish(Outcome::Installed, "the installer was started for " + QFileInfo(file).fileName());
}

// ---- VersionUpManager ----

namespace {
// fn runs from the event loop of the application object's thread, not inside the caller.
void onMain(std::function<void()> fn) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(fn));
}
}  // namespace

void VersionUpManager::checkVersion(Actions actions) {
    // The shared_ptr captured by the success callback keeps the manager alive until the reply is
    // handled.
    auto manager = std::make_shared<VersionUpManager>();
    HttpManager::shared().version(
        [manager, actions](const Json& reply) { manager->handleReply(reply, actions); },
        [actions](const QString&) { handleFailure(actions); });
}

void VersionUpManager::handleFailure(const Actions& actions) {
    onMain([actions] {
        if (actions.other) actions.other();
    });
}

void VersionUpManager::handleReply(const Json& reply, const Actions& actions) {
    const appshell::VersionDecision d = appshell::decideVersionReply(reply);
    using Kind = appshell::VersionDecision::Kind;
    // A reply of kind Other is treated like a failed request, so only actions.other runs.
    if (d.kind == Kind::Other) return handleFailure(actions);
    _newVersionCount.clear();
    for (const auto& p : d.versionParts) _newVersionCount << QString::fromStdString(p);
    // d and actions are copied into the queued lambda; the manager itself is not captured.
    onMain([d, actions] {
        if (actions.begin) actions.begin();
        const QString feed = QString::fromStdString(d.feedUrl);
        const QString version = QString::fromStdString(d.version);
        if (d.setFirstLaunch) {
            UserDefaults& defaults = AppSettings::defaults();
            const auto first = defaults.object("firstLaunch");
            // firstLaunch is written only when it is not already true, sparing a needless
            // synchronize.
            if (!(first && first->is_boolean() && first->get<bool>())) {
                defaults.setBool("firstLaunch", true);
                defaults.synchronize();
            }
        }
        // For code 100, noUpdate runs before setFeedURL and the kind is not looked at; for other
        // codes the feed address is set first, so an update action finds it.
        if (d.code == 100) {
            if (actions.noUpdate) actions.noUpdate();
            if (actions.setFeedURL) actions.setFeedURL(feed);
            return;
        }
        if (actions.setFeedURL) actions.setFeedURL(feed);
        if (d.kind == Kind::PromptUpdate) {
            if (actions.promptUpdate) actions.promptUpdate(feed, d.distribution, version);
        } else if (d.kind == Kind::SilentUpdate) {
            if (actions.silentUpdate) actions.silentUpdate(feed, d.distribution, version);
        } else if (actions.noUpdate) {
            actions.noUpdate();
        }
    });
}

VersionUpManager::Actions VersionUpManager::actionsFor(IUpdater& updater) {
    Actions a;
    // The lambdas capture updater by reference, so it must outlive the returned Actions.
    a.setFeedURL = [&updater](const QString& feed) {
        // A StrictMode parse; an invalid or scheme-less address is passed on as an empty QUrl.
        const QUrl url(feed, QUrl::StrictMode);
        updater.setFeedURL(url.isValid() && !url.scheme().isEmpty() ? url : QUrl());
    };
    // The feed, distribution and version arguments are ignored; the updater relies on the feed
    // address it was given.
    a.silentUpdate = [&updater](const QString&, int, const QString&) { updater.silentUpdate(); };
    a.promptUpdate = [&updater](const QString&, int, const QString&) { updater.promptUpdate(); };
    return a;
}

QString builtInUpdatePublicKey() {
    return QStringLiteral(BRELIN_UPDATE_PUBLIC_KEY_PEM);
}

bool updatesEnabledForThisBinary() {
    // Builds made with the release key always allow updates.
    if (BRELIN_UPDATE_KEY_IS_RELEASE_KEY) return true;
    // This build tree's own key is trusted only by binaries that run from the build tree.
    const QString tree = QDir::cleanPath(QStringLiteral(BRELIN_UPDATE_BUILD_TREE));
    const QString here = QDir::cleanPath(QCoreApplication::applicationDirPath());
    // The "/" suffix makes "/src/build" match "/src/build/bin" but not "/src/build2".
    return !tree.isEmpty() && (here == tree || here.startsWith(tree + "/"));
}

IUpdater& applicationUpdater() {
    // The updater is made once, on the first call, and never deleted; FeedUpdater is parented to
    // the application object.
    static IUpdater* updater = []() -> IUpdater* {
        if (!updatesEnabledForThisBinary()) return new NullUpdater();
        // Packages are downloaded into an "updates" folder under the cache location.
        return new FeedUpdater(builtInUpdatePublicKey(), HttpManager::shortVersion(),
                               QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/updates",
                               QCoreApplication::instance());
    }();
    return *updater;
}
