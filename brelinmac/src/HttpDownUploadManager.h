// The main page's file transfers: a download streamed into the file the user chose (progress as a fraction,
// 0 when the server gives no length), and an upload of one file in a multipart body that is streamed from the
// file. Only http(s) addresses; the token goes only to https addresses or to the current site's origin.
// Outcomes arrive on the main thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;
#include <QNetworkReply>
class QFile;

class HttpDownUploadManager : public QObject {
    Q_OBJECT
public:
    static HttpDownUploadManager& shared();
    HttpDownUploadManager();
    ~HttpDownUploadManager() override;

    // The download is written under a temporary name beside the destination (journalled: PartialFiles) and
    // replaces the destination whole once it succeeded; an error status, or more than maxBytes (when not
    // negative), leaves no file and fails. A second download while one runs is refused.
    void download(const QUrl& url, const QString& localFile, const QString& token,
                  std::function<void(double)> progress, std::function<void(const QString&)> completion,
                  std::function<void(const QString&)> fail, qint64 maxBytes = -1);
    // Status 500 fails with {"code":500,"message":""}; any other answer completes with the body.
    void upload(const QUrl& url, const QString& file, const QString& fileName, const QString& token,
                std::function<void(const QString&)> completion, std::function<void(const QString&)> fail);
    bool downloading() const { return m_download != nullptr; }

    // The body around the file's bytes.
    static QByteArray multipartHead(const QByteArray& boundary, const QString& token,
                                    const QString& fileName);
    static QByteArray multipartTail(const QByteArray& boundary);
    static QByteArray newBoundary();
    // The token may go to this address: https, or the current site's own origin.
    static bool tokenMayGoTo(const QUrl& url);
    static const char* kStatus500;

private:
    QNetworkAccessManager* m_net = nullptr;
    QPointer<QNetworkReply> m_download;
    std::unique_ptr<QFile> m_file;  // the temporary file beside the destination
    double currentLength = 0;
};
