/*
 * Uploads and downloads chat files through one process-wide helper and its single network manager.
 * Each call first needs MessageManager's configOption, then starts an asynchronous request and
 * returns a ReplyTask whose cancel aborts it. Results come back only through the progress, success
 * and failure callbacks, which are driven by the reply's signals; the reply schedules its own
 * deletion when it finishes. An upload sends three form fields and then the file, read from disk
 * as it goes. A download streams into a temporary file beside its target, stops past a byte limit,
 * and on finish either commits that file or removes everything it made.
 */
#include "MUIHttpHelper.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStandardPaths>
#include <cstdio>

#include "ChatFileRules.h"
#include "MUILog.h"
#include "MessageManager.h"
#include "PartialFiles.h"

namespace {

// The QPointer makes cancel do nothing once the reply is deleted after finishing. Before that,
// abort makes the reply finish with an error, so the failure callback runs.
class ReplyTask : public ChatTask {
public:
    explicit ReplyTask(QNetworkReply* reply) : m_reply(reply) {}
    void cancel() override {
        if (m_reply) m_reply->abort();
    }

private:
    QPointer<QNetworkReply> m_reply;
};

// A reply with no HTTP status, for example after a network error, gives 0. The `>= 400` checks
// then pass, and error() catches those cases.
int httpStatus(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

}  // namespace

// Made on first use and never deleted; the network manager is its child.
MUIHttpHelper& MUIHttpHelper::shared() {
    static MUIHttpHelper* instance = new MUIHttpHelper;
    return *instance;
}

MUIHttpHelper::MUIHttpHelper() : m_http(new QNetworkAccessManager(this)) {}

// With no download location known, falls back to the home folder plus "/Downloads", e.g.
// "/home/u/Downloads".
QString MUIHttpHelper::downloadsFolder() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return dir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + "/Downloads"
                         : dir;
}

std::shared_ptr<ChatTask> MUIHttpHelper::uploadFile(const QString& filePath, ChatProgress progress,
                                                    std::function<void(const nlohmann::json&)> success,
                                                    ChatFailure failure) {
    // Without config the failure callback runs before returning, and the caller gets a null task.
    const auto& option = MessageManager::shared().configOption;
    if (!option) {
        if (failure) failure(-1, "sorvConfig upload url is empty.");
        return nullptr;
    }
    const QString fileName = QFileInfo(filePath).fileName();
    const auto fields = chatfiles::uploadFields(fileName, QString::fromStdString(option->sorvConfig.signKey));
    const QUrl url(chatfiles::encodeQuery(QString::fromStdString(option->sorvConfig.uploadUrl)));

    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // The three text parts go in this fixed order, each body UTF-8.
    for (const char* name : {"bizCode", "orginFileName", "sign"}) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QString("form-data; name=\"%1\"").arg(name));
        part.setBody(fields.at(name).toUtf8());
        multi->append(part);
    }
    // The file is read from disk as it is sent; one that cannot be opened is left out (the service answers).
    auto* file = new QFile(filePath, multi);
    if (file->open(QIODevice::ReadOnly)) {
        QHttpPart part;
        QString quoted = fileName;
        // Keeps the name inside the quoted filename of one header line: a"b, then a line break,
        // then c.txt becomes a%22b c.txt.
        quoted.replace('"', "%22").replace('\r', ' ').replace('\n', ' ');
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QString("form-data; name=\"file\"; filename=\"%1\"").arg(quoted));
        part.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        part.setBodyDevice(file);
        multi->append(part);
    }
    QNetworkRequest request(url);
    // 0 turns Qt's transfer timeout off, so a slow, long upload is not cut off.
    request.setTransferTimeout(0);
    QNetworkReply* reply = m_http->post(request, multi);
    // The multipart, and the QFile under it, must live while the body is sent; as the reply's
    // child it goes when the reply is deleted.
    multi->setParent(reply);
    // The service's answer is a short JSON object: a longer one ends the request.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        // 1 << 20 is 1 MiB left unread.
        if (reply->bytesAvailable() > (1 << 20)) reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [progress](qint64 sent, qint64 total) {
        // Qt reports -1 when a total is unknown; counts are clamped to 0 before they become
        // unsigned.
        if (progress) progress(uint64_t(std::max<qint64>(sent, 0)), uint64_t(std::max<qint64>(total, 0)));
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, success, failure] {
        // deleteLater only takes effect after this slot, so the body can still be read here.
        reply->deleteLater();
        const QByteArray body = reply->readAll();
        // A transport error or a 4xx/5xx status gives a generic failure. Otherwise the parsed
        // answer chooses between success with its data and failure with the service's code and
        // message.
        if (reply->error() != QNetworkReply::NoError || httpStatus(reply) >= 400) {
            if (failure) failure(-1, "request failed.");
            return;
        }
        const chatfiles::UploadReply r = chatfiles::parseUploadReply(body);
        if (r.ok) {
            if (success) success(r.data);
        } else if (failure) {
            failure(r.code, r.message);
        }
    });
    return std::make_shared<ReplyTask>(reply);
}

std::shared_ptr<ChatTask> MUIHttpHelper::downloadFile(const QString& sorvId, const QString& fileName,
                                                      const QString& chosen, const QString& token,
                                                      uint64_t announcedSize, ChatProgress progress,
                                                      std::function<void(const QString&)> success,
                                                      ChatFailure failure) {
    const auto& option = MessageManager::shared().configOption;
    if (!option) {
        if (failure) failure(-1, "sorvConfig download url is empty.");
        return nullptr;
    }
    // Strict parsing; a URL without a scheme, such as a relative one, is refused before any file
    // is made.
    const QUrl url(chatfiles::downloadAddress(QString::fromStdString(option->sorvConfig.downloadUrl), sorvId,
                                              token, fileName),
                   QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        if (failure) failure(-1, "invalid file url.");
        return nullptr;
    }
    // The file the user chose; without one, the page's name, cut to a base name, reserved in Downloads
    // before a byte arrives.
    const std::optional<QString> target =
        !chosen.isEmpty() ? std::optional<QString>(chosen)
                          : chatfiles::reserveDownloadTarget(downloadsFolder(), chatfiles::safeFileName(fileName));
    if (!target) {
        MUILog::logInfo("failed, no file could be made in " + downloadsFolder());
        if (failure) failure(-1, "download failed.");
        return nullptr;
    }
    MUILog::logInfo("download to " + *target);
    // The bytes go to a temporary name beside it and replace the reserved (empty) name once complete.
    if (chosen.isEmpty()) partialfiles::begin(*target, true);
    const QString part = partialfiles::tempNameFor(*target);
    partialfiles::begin(part);
    // O_EXCL and O_NOFOLLOW make the open fail if the temporary name already exists or is a
    // symlink, so no existing file is written through.
    const int fd = ::open(QFile::encodeName(part).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    auto* out = new QFile;
    // If QFile did not take the descriptor, it is closed by hand. The temporary file and any name
    // reserved here are removed, and both names are ended before failure is reported.
    if (fd < 0 || !out->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) ::close(fd);
        delete out;
        QFile::remove(part);
        if (chosen.isEmpty()) QFile::remove(*target);
        partialfiles::end(part);
        partialfiles::end(*target);
        if (failure) failure(-1, "download failed.");
        return nullptr;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Aborts after 60 s in which no data moves.
    request.setTransferTimeout(60000);
    QNetworkReply* reply = m_http->get(request);
    out->setParent(reply);
    // Never more than the page announced: a file service (or a page) that sends more fills no disk.
    const uint64_t limit = announcedSize > 0 ? announcedSize : chatfiles::kUploadLimit;
    // These flags are shared by the three lambdas on this reply, so a stop seen by one is seen by
    // the others.
    auto writeFailed = std::make_shared<bool>(false);
    auto tooLarge = std::make_shared<bool>(false);
    auto received = std::make_shared<uint64_t>(0);
    // A Content-Length over the limit aborts before the body arrives, but only for a non-error
    // status, so an error page's length is never taken as too large.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, tooLarge] {
        bool known = false;
        const qulonglong length = reply->header(QNetworkRequest::ContentLengthHeader).toULongLong(&known);
        if (known && length > limit && httpStatus(reply) < 400) {
            *tooLarge = true;
            reply->abort();
        }
    });
    const auto take = [reply, out, writeFailed, tooLarge, received, limit] {
        // After an error status or a stop, later data is left unread and nothing more is written.
        if (httpStatus(reply) >= 400 || *tooLarge || *writeFailed) return;
        const QByteArray chunk = reply->readAll();
        // Checked before counting: with 4000 received and a 1500-byte chunk against 5000, 5500 >
        // 5000, so the download stops.
        if (*received + uint64_t(chunk.size()) > limit) {
            *tooLarge = true;
            reply->abort();
            return;
        }
        *received += uint64_t(chunk.size());
        // A short write, such as a full disk, stops the transfer.
        if (out->write(chunk) != chunk.size()) {
            *writeFailed = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [progress](qint64 got, qint64 total) {
        if (progress) progress(uint64_t(std::max<qint64>(got, 0)), uint64_t(std::max<qint64>(total, 0)));
    });
    const QString path = *target;
    QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [reply, out, path, part, reserved = chosen.isEmpty(), success, failure, writeFailed, tooLarge,
         received, limit] {
            reply->deleteLater();
            // Leftover bytes are checked against the limit once more, then written and flushed.
            // commit then moves the temporary file onto the target; if commit fails, the code
            // falls through to the cleanup.
            if (reply->error() == QNetworkReply::NoError && httpStatus(reply) < 400 && !*writeFailed &&
                !*tooLarge) {
                const QByteArray rest = reply->readAll();
                *tooLarge = *received + uint64_t(rest.size()) > limit;
                if (!*tooLarge && out->write(rest) == rest.size() && out->flush()) {
                    out->close();
                    if (partialfiles::commit(part, path)) {
                        if (success) success(path);
                        return;
                    }
                }
            }
            // A failed download leaves nothing behind.
            if (*tooLarge)
                MUILog::logInfo("download stopped: more than the " + QString::number(limit) +
                                " bytes announced; the file is removed");
            else
                MUILog::logInfo("download failed: " + reply->errorString() + ", status " +
                                QString::number(httpStatus(reply)));
            // Closed before removal. A file the user chose is never removed, only a name reserved
            // here.
            out->close();
            QFile::remove(part);
            if (reserved) QFile::remove(path);
            partialfiles::end(part);
            partialfiles::end(path);
            if (failure) failure(-1, "download failed.");
        });
    // The task can abort the reply until the reply is deleted after finishing.
    return std::make_shared<ReplyTask>(reply);
}
