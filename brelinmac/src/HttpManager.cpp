/*
 * Sends the application's GET requests to the meeting service and keeps a JSON settings file. Each
 * request method builds its address, and p_get checks it, sends it and collects the answer in
 * bounded pieces. The reply's signal handlers then hand the parsed object, or an error text, to
 * the callbacks. PlistFileManager rereads the whole file on every read and rewrites it whole on
 * every write, so nothing is kept between calls.
 */
#include "HttpManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include "AppHelpers.h"
#include "JsonLimits.h"
#include "LogRedact.h"
#include "bridge/TessamirBase.h"
#include "SiteManager.h"
#include "site/SiteSecret.h"

#ifndef BRELIN_APP_VERSION
#define BRELIN_APP_VERSION ""
#endif

using Json = nlohmann::json;

HttpManager& HttpManager::shared() {
    // Created on first use and never destroyed.
    static HttpManager* instance = new HttpManager();
    return *instance;
}

// The access manager's parent is the application object, so Qt deletes it together with the
// application.
HttpManager::HttpManager() : m_net(new QNetworkAccessManager(QCoreApplication::instance())) {}

int HttpManager::drawNonce() {
    // Modulo 101 gives 0 to 100, so the nonce is 100 to 200 inclusive: a draw of 205 gives 205 %
    // 101 = 3, which makes nonce 103.
    return static_cast<int>(QRandomGenerator::global()->generate() % 101u) + 100;
}

QString HttpManager::siteToken(const QString& nonce, const QString& curTime) {
    return md5Hex(QString::fromStdString(brelin::SiteSecretFromEnvironment()) + nonce + curTime);
}

QString HttpManager::shortVersion() {
    return QStringLiteral(BRELIN_APP_VERSION);
}

namespace {
QString enc(const QString& v) {
    return QString::fromLatin1(QUrl::toPercentEncoding(v));
}
}  // namespace

QString HttpManager::signedUrl(const QString& site, const QString& path, const QString& nonce,
                               const QString& curTime, const QString& accessCode) {
    // The site appears twice: raw at the start of the address, and percent-encoded as siteKey,
    // where its colon and slashes become %3A and %2F.
    QString url = site + path + "?siteKey=" + enc(site) + "&nonce=" + enc(nonce) +
                  "&curTime=" + enc(curTime) + "&siteToken=" + enc(siteToken(nonce, curTime)) + "&site=1";
    // A null accessCode adds nothing, but an empty one adds an empty accessCode parameter.
    if (!accessCode.isNull()) url += "&accessCode=" + enc(accessCode);
    return url;
}

void HttpManager::siteValidation(const QString& site, Success success, Failure failure) {
    const QString nonce = QString::number(drawNonce());
    const QString curTime = QString::number(QDateTime::currentSecsSinceEpoch());
    p_get(signedUrl(site, "/api/v5.0/siteValidation", nonce, curTime), std::move(success),
          std::move(failure));
}

void HttpManager::getPermissions(const QString& site, const QString& accessCode, Success success,
                                 Failure failure) {
    getPermissions(site, accessCode, QString(), QString(), std::move(success), std::move(failure));
}

void HttpManager::getPermissions(const QString& site, const QString& accessCode, const QString& displayName,
                                 const QString& userName, Success success, Failure failure) {
    const QString nonce = QString::number(drawNonce());
    const QString curTime = QString::number(QDateTime::currentSecsSinceEpoch());
    // A null accessCode becomes an empty text here, so this request always carries the accessCode
    // parameter.
    QString url = signedUrl(site, "/api/v5.0/getPermissions", nonce, curTime,
                            accessCode.isNull() ? QString("") : accessCode);
    if (!displayName.isNull()) url += "&userDisplayName=" + enc(displayName);
    if (!userName.isNull()) url += "&userName=" + enc(userName);
    p_get(url, std::move(success), std::move(failure));
}

void HttpManager::version(Success success, Failure failure) {
    const QString url = SiteManager::shared()._mySite + "/api/v5.0/version?version=" + enc(shortVersion()) +
                        "&clientType=Linux";
    p_get(url, std::move(success), std::move(failure));
}

void HttpManager::p_get(const QString& urlText, Success success, Failure failure) {
    const QUrl url(urlText, QUrl::StrictMode);
    // StrictMode refuses a malformed address instead of correcting it. The failure callback then
    // runs before p_get returns, not from the event loop.
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "http" && url.scheme() != "https")) {
        if (failure) failure("errorIP");
        return;
    }
    QNetworkRequest request(url);
    // Together these keep every request going to the network and keep its answer out of the cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(10000);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = m_net->get(request);
    // The network side holds at most this much before it is read: a long answer is never buffered whole.
    reply->setReadBufferSize(64 << 10);
    // The answer is taken as it arrives, and the request ends as soon as it is over the bound.
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    // Both handlers share body and tooLarge. With the 1 MiB bound, 1,000,000 bytes kept plus
    // 60,000 waiting make 1,060,000 > 1,048,576, so the reply is aborted.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLarge] {
        if (*tooLarge) return;
        if (body->size() + reply->bytesAvailable() > kMaxAnswerBytes) {
            *tooLarge = true;
            reply->abort();
            return;
        }
        body->append(reply->readAll());
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, body, tooLarge, success, failure] {
        reply->deleteLater();
        // This is checked first, so an answer stopped by the abort is reported as kBadAnswer
        // whatever error the abort left on the reply.
        if (*tooLarge) {
            brelin::consoleLine("HttpManager: the answer is over " + std::to_string(kMaxAnswerBytes) + " bytes");
            if (failure) failure(kBadAnswer);
            return;
        }
        // Only failures without an HTTP status end here. An answer with an error status goes on,
        // and its JSON body can still reach success.
        if (reply->error() != QNetworkReply::NoError &&
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull()) {
            brelin::consoleLine("HttpManager: " + reply->errorString().toStdString());
            if (failure) failure(reply->errorString());
            return;
        }
        // Takes up bytes that came after the last readyRead, but only while the total stays within
        // the bound.
        if (body->size() + reply->bytesAvailable() <= kMaxAnswerBytes) body->append(reply->readAll());
        const auto parsed =
            brelin::parseBoundedJson(std::string_view(body->constData(), size_t(body->size())), kMaxAnswerBytes);
        if (!parsed || !parsed->is_object()) {
            brelin::consoleLine("HttpManager: the answer is not a JSON object within the bounds");
            if (failure) failure(kBadAnswer);
            return;
        }
        // The replace handler lets the dump pass invalid UTF-8, and consoleLine masks secret
        // values before printing.
        brelin::consoleLine(brelin::TessamirBase::summary(
            parsed->dump(-1, ' ', false, Json::error_handler_t::replace)));
        if (success) success(*parsed);
    });
}

PlistFileManager& PlistFileManager::shared() {
    static PlistFileManager instance;
    return instance;
}

QString PlistFileManager::filePath() const {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/brelinmac.plist";
}

namespace {
Json readPlist(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Json::object();
    // A missing, unreadable, invalid or non-object file counts as an empty object.
    const QByteArray bytes = f.read(16 << 20);
    const auto j = brelin::parseBoundedJson(std::string_view(bytes.constData(), size_t(bytes.size())), 16 << 20);
    return j && j->is_object() ? *j : Json::object();
}
}  // namespace

Json PlistFileManager::value(const QString& key) const {
    const Json all = readPlist(filePath());
    const auto it = all.find(key.toStdString());
    // A missing key gives the JSON string "", which cannot be told apart from a stored empty text.
    return it == all.end() ? Json("") : *it;
}

void PlistFileManager::setValue(const Json& value, const QString& key) {
    // When the existing file cannot be read as an object, the rewritten file holds only this key.
    Json all = readPlist(filePath());
    all[key.toStdString()] = value;
    QDir().mkpath(QFileInfo(filePath()).absolutePath());
    // QSaveFile replaces the target only on commit, so a failed write leaves the old file in
    // place. If open fails, the method returns without any report.
    QSaveFile f(filePath());
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(QByteArray::fromStdString(all.dump(2, ' ', false, Json::error_handler_t::replace)));
    f.commit();
}
