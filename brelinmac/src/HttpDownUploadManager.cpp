/*
 * Downloads one file at a time into a partial file and uploads a file as a multipart form.
 * Progress and results are reported through the callbacks given. A download writes each chunk to a
 * temporary name from partialfiles and commits it to the destination only after a clean finish. An
 * upload streams its body through ConcatDevice, so the file is never held in memory. tokenMayGoTo
 * decides in both directions whether the token may be sent to a given address.
 */
#include "HttpDownUploadManager.h"

#include "PartialFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QUuid>

#include "LogRedact.h"
#include "SiteManager.h"

// This text is passed to the failure callback when an upload is answered with HTTP status 500.
const char* HttpDownUploadManager::kStatus500 = "{\"code\":500,\"message\":\"\"}";

namespace {

bool isHttp(const QUrl& url) {
    return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty();
}

// Head bytes, then the file, then the tail, read in turn without holding the file in memory.
class ConcatDevice : public QIODevice {
public:
    // Reports itself as not sequential and allows seeking, so a reader may go back to any position
    // in the body.
    ConcatDevice(QByteArray head, const QString& file, QByteArray tail, QObject* parent)
        : QIODevice(parent), m_head(std::move(head)), m_file(file), m_tail(std::move(tail)) {}
    // The file is opened first; if it cannot be opened, the device itself stays closed.
    bool openAll() {
        if (!m_file.open(QIODevice::ReadOnly)) return false;
        return open(QIODevice::ReadOnly);
    }
    // This sum is also the Content-Length sent with the upload.
    qint64 size() const override { return m_head.size() + m_file.size() + m_tail.size(); }
    bool isSequential() const override { return false; }
    bool seek(qint64 pos) override {
        if (pos < 0 || pos > size()) return false;
        QIODevice::seek(pos);
        m_pos = pos;
        return true;
    }
    bool atEnd() const override { return m_pos >= size(); }

protected:
    // One call may cross part boundaries. Example: with a 100-byte head and a 1000-byte file, pos
    // 90 and max 200 copy 10 head bytes and then 190 file bytes. A failed file read returns the
    // bytes gathered so far, or -1 if there are none.
    qint64 readData(char* data, qint64 max) override {
        qint64 done = 0;
        while (done < max && m_pos < size()) {
            const qint64 headLen = m_head.size(), fileLen = m_file.size();
            qint64 n = 0;
            if (m_pos < headLen) {
                n = std::min(max - done, headLen - m_pos);
                memcpy(data + done, m_head.constData() + m_pos, static_cast<size_t>(n));
            } else if (m_pos < headLen + fileLen) {
                m_file.seek(m_pos - headLen);
                n = m_file.read(data + done, std::min(max - done, headLen + fileLen - m_pos));
                if (n <= 0) return done > 0 ? done : -1;
            } else {
                const qint64 off = m_pos - headLen - fileLen;
                n = std::min(max - done, static_cast<qint64>(m_tail.size()) - off);
                memcpy(data + done, m_tail.constData() + off, static_cast<size_t>(n));
            }
            done += n;
            m_pos += n;
        }
        return done;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_head;
    QFile m_file;
    QByteArray m_tail;
    qint64 m_pos = 0;
};

}  // namespace

HttpDownUploadManager& HttpDownUploadManager::shared() {
    // Created on the heap and never deleted.
    static HttpDownUploadManager* instance = new HttpDownUploadManager();
    return *instance;
}

HttpDownUploadManager::HttpDownUploadManager() : m_net(new QNetworkAccessManager(this)) {}

HttpDownUploadManager::~HttpDownUploadManager() = default;

bool HttpDownUploadManager::tokenMayGoTo(const QUrl& url) {
    if (url.scheme() == "https") return true;
    const QUrl site(SiteManager::shared()._mySite);
    return site.isValid() && url.scheme() == site.scheme() && url.host() == site.host() &&
           url.port(url.scheme() == "https" ? 443 : 80) == site.port(site.scheme() == "https" ? 443 : 80);
}

QByteArray HttpDownUploadManager::newBoundary() {
    return "Boundary-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

// The token field comes first, then the header of the file field. The file bytes follow it, and
// multipartTail closes the body.
QByteArray HttpDownUploadManager::multipartHead(const QByteArray& boundary, const QString& token,
                                                const QString& fileName) {
    QByteArray b;
    b += "--" + boundary + "\r\n";
    b += "Content-Disposition: form-data; name=\"token\"\r\n\r\n";
    b += token.toUtf8() + "\r\n";
    b += "--" + boundary + "\r\n";
    b += "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName.toUtf8() + "\"\r\n";
    b += "Content-Type: application/octet-stream\r\n\r\n";
    return b;
}

QByteArray HttpDownUploadManager::multipartTail(const QByteArray& boundary) {
    return "\r\n--" + boundary + "--";
}

void HttpDownUploadManager::download(const QUrl& url, const QString& localFile, const QString& token,
                                     std::function<void(double)> progress,
                                     std::function<void(const QString&)> completion,
                                     std::function<void(const QString&)> fail, qint64 maxBytes) {
    const auto failNow = [fail](const QString& why) {
        if (fail) fail(why);
    };
    // Only one download may run: m_download is set until the reply finishes.
    if (m_download) return failNow("another download is running");
    if (!isHttp(url)) return failNow("the download address is not http(s)");
    const QString part = partialfiles::tempNameFor(localFile);
    partialfiles::begin(part);
    m_file = std::make_unique<QFile>(part);
    // NewOnly makes the open fail when a partial file of that name already exists.
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        m_file.reset();
        partialfiles::end(part);
        return failNow("the destination cannot be written");
    }
    currentLength = 0;
    QNetworkRequest request(url);
    request.setTransferTimeout(60000);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (tokenMayGoTo(url)) request.setRawHeader("Authorization", token.toUtf8());
    QNetworkReply* reply = m_net->get(request);
    m_download = reply;
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, progress, maxBytes, tooLarge] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray chunk = reply->readAll();
        // The body of an error status is read and discarded. A negative maxBytes means there is no
        // size limit.
        if (status >= 400 || !m_file || *tooLarge) return;  // an error page is not the file
        if (maxBytes >= 0 &&
            currentLength + static_cast<double>(chunk.size()) > static_cast<double>(maxBytes)) {
            *tooLarge = true;
            // Going over the limit aborts the reply. The finished handler reports it through the
            // tooLarge flag.
            reply->abort();
            return;
        }
        m_file->write(chunk);
        currentLength += static_cast<double>(chunk.size());
        const qint64 expected = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        // Example: 500 of 2000 expected bytes gives 0.25. Without a Content-Length the progress is
        // 0.
        if (progress) progress(expected > 0 ? currentLength / static_cast<double>(expected) : 0.0);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, localFile, completion, fail, tooLarge] {
        reply->deleteLater();
        m_download = nullptr;
        std::unique_ptr<QFile> file = std::move(m_file);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QString why;
        // The size limit is checked first, because the abort also leaves an error on the reply.
        if (*tooLarge)
            why = "the download is larger than allowed";
        else if (status >= 400)
            why = QString("the server answered %1").arg(status);
        else if (reply->error() != QNetworkReply::NoError)
            why = reply->errorString();
        const QString part = file->fileName();
        // A failure from any earlier check, or from the flush, deletes the partial file and
        // reports the reason, or a write failure if there was no reason.
        const bool written = why.isEmpty() && file->flush() && file->error() == QFileDevice::NoError;
        file->close();
        if (!written) {
            QFile::remove(part);
            partialfiles::end(part);
            if (fail) fail(why.isEmpty() ? QString("the destination cannot be written") : why);
            return;
        }
        // The finished file reaches localFile only through this commit.
        if (!partialfiles::commit(part, localFile)) {
            if (fail) fail("the destination cannot be written");
            return;
        }
        if (completion) completion(QUrl::fromLocalFile(localFile).toString());
    });
}

void HttpDownUploadManager::upload(const QUrl& url, const QString& file, const QString& fileName,
                                   const QString& token, std::function<void(const QString&)> completion,
                                   std::function<void(const QString&)> fail) {
    // A file that is missing, unreadable or not a regular file fails with an empty text.
    if (!QFileInfo(file).isReadable() || !QFileInfo(file).isFile()) {
        if (fail) fail(QString(""));
        return;
    }
    if (!isHttp(url)) {
        if (fail) fail("the upload address is not http(s)");
        return;
    }
    const QByteArray boundary = newBoundary();
    // The token is a form field: it goes only where it may.
    auto* body = new ConcatDevice(multipartHead(boundary, tokenMayGoTo(url) ? token : QString(), fileName),
                                  file, multipartTail(boundary), nullptr);
    if (!body->openAll()) {
        delete body;
        if (fail) fail(QString(""));
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(60000);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=" + boundary);
    request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    QNetworkReply* reply = m_net->post(request, body);
    // The answer goes to the page as text: at most 1 MiB of it is read.
    connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        if (reply->bytesAvailable() > (1 << 20)) reply->abort();
    });
    // The body is created without a parent before the post, then given to the reply so both are
    // deleted together.
    body->setParent(reply);
    connect(reply, &QNetworkReply::finished, this, [reply, completion, fail] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A transport failure with no HTTP status passes on the error text. Any other status
        // except 500 hands its body to completion.
        if (status.isNull() && reply->error() != QNetworkReply::NoError) {
            if (fail) fail(reply->errorString());
            return;
        }
        if (status.toInt() == 500) {
            if (fail) fail(kStatus500);
            return;
        }
        const QByteArray bytes = reply->readAll();
        QString text = QString::fromUtf8(bytes);
        // A body that does not round-trip as UTF-8 is passed on as an empty text.
        if (text.toUtf8() != bytes) text = QString("");
        if (completion) completion(text);
    });
}
