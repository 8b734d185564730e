// The application's three requests to the meeting service, and the reader and writer of "brelinmac.plist".
//
// Signed requests carry siteKey, nonce (100-200), curTime, siteToken = md5Hex(secret + nonce + curTime) and
// site=1; the secret is the setting shared with the service (site/SiteSecret.h). Query values are
// percent-encoded. Outcomes arrive on the main thread: success with the reply's JSON object, failure with a
// text ("errorIP" at once for an address that does not parse). An answer is read up to kMaxAnswerBytes and
// measured before it is parsed: one larger, nested deeper than the outside-JSON bound, or not a JSON object
// fails with kBadAnswer, and no more of it is read.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

class QNetworkAccessManager;

class HttpManager {
public:
    using Success = std::function<void(const nlohmann::json& reply)>;
    using Failure = std::function<void(const QString& error)>;

    static HttpManager& shared();
    static constexpr qint64 kMaxAnswerBytes = 1 << 20;
    static constexpr const char* kBadAnswer = "The site's answer cannot be used.";

    void siteValidation(const QString& site, Success success, Failure failure);
    void getPermissions(const QString& site, const QString& accessCode, Success success, Failure failure);
    // The same with the follower's own names ("userDisplayName", "userName"), which the site uses for a link
    // made without names; null names are not sent.
    void getPermissions(const QString& site, const QString& accessCode, const QString& displayName,
                        const QString& userName, Success success, Failure failure);
    void version(Success success, Failure failure);

    // The signed query's parts, for the requests and their tests.
    static int drawNonce();
    static QString siteToken(const QString& nonce, const QString& curTime);
    // The whole address of a signed request (query values percent-encoded).
    static QString signedUrl(const QString& site, const QString& path, const QString& nonce,
                             const QString& curTime, const QString& accessCode = QString());
    // The application's version text sent with the version request.
    static QString shortVersion();

private:
    HttpManager();
    void p_get(const QString& urlText, Success success, Failure failure);
    QNetworkAccessManager* m_net = nullptr;
};

// "brelinmac.plist": a JSON object in the application's data folder.
class PlistFileManager {
public:
    static PlistFileManager& shared();
    // The value under the key; the empty text when there is none (or no readable file).
    nlohmann::json value(const QString& key) const;
    void setValue(const nlohmann::json& value, const QString& key);
    QString filePath() const;
};
