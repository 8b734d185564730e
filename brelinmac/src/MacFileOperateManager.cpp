#include "MacFileOperateManager.h"

#include <QApplication>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include "FileChooser.h"
#include "HttpDownUploadManager.h"
#include "LogRedact.h"

const char* MacFileOperateManager::kImageRefusal = "{\"code\":999,\"message\":\"图片大于5M，上传失败\"}";

namespace {
QString chosenFile(const QList<QUrl>& chosen) {
    return chosen.isEmpty() || !chosen.first().isLocalFile() ? QString() : chosen.first().toLocalFile();
}

bool hasSuffix(const QString& file, std::initializer_list<const char*> suffixes) {
    const QString s = QFileInfo(file).suffix().toLower();
    for (const char* x : suffixes)
        if (s == x) return true;
    return false;
}

constexpr qint64 kMaxDataAddressBytes = 50 * 1024 * 1024;
}  // namespace

MacFileOperateManager& MacFileOperateManager::shared() {
    static MacFileOperateManager instance;
    return instance;
}

// Only data: addresses are read here (at most 50 MiB); anything else gives nothing.
std::optional<std::string> MacFileOperateManager::readAddress(const std::string& address) {
    if (address.rfind("data:", 0) != 0 ||
        address.size() > static_cast<size_t>(kMaxDataAddressBytes) * 4 / 3 + 256)
        return std::nullopt;
    const size_t comma = address.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const std::string meta = address.substr(5, comma - 5);
    const QByteArray payload = QByteArray::fromStdString(address.substr(comma + 1));
    QByteArray bytes;
    if (meta.size() >= 7 && meta.compare(meta.size() - 7, 7, ";base64") == 0) {
        const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::nullopt;
        bytes = *decoded;
    } else {
        bytes = QByteArray::fromPercentEncoding(payload);
    }
    if (bytes.size() > kMaxDataAddressBytes) return std::nullopt;
    return bytes.toStdString();
}

void MacFileOperateManager::saveFileData(const std::string& fileName,
                                         const std::optional<std::string>& content) {
    FileChooser::Request req{FileChooser::Mode::SaveFile, QString(), QString(),
                             QString::fromStdString(fileName)};
    FileChooser::current().choose(QApplication::activeWindow(), req, [content](const QList<QUrl>& chosen) {
        const QString path = chosenFile(chosen);
        if (path.isEmpty() || !content) return;
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) ||
            out.write(content->data(), static_cast<qint64>(content->size())) !=
                static_cast<qint64>(content->size()) ||
            !out.commit())
            brelin::consoleLine("saveFile: the file could not be written");
    });
}

void MacFileOperateManager::saveFileFromAddress(const std::string& fileName, const std::string& address) {
    if (address.rfind("data:", 0) == 0) return saveFileData(fileName, readAddress(address));
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty()) {
        brelin::consoleLine("saveFile: only data and http(s) addresses are saved");
        return;
    }
    FileChooser::Request req{FileChooser::Mode::SaveFile, QString(), QString(),
                             QString::fromStdString(fileName)};
    FileChooser::current().choose(QApplication::activeWindow(), req, [url](const QList<QUrl>& chosen) {
        const QString path = chosenFile(chosen);
        if (path.isEmpty()) return;
        HttpDownUploadManager::shared().download(
            url, path, QString(), nullptr, nullptr,
            [](const QString& why) { brelin::consoleLine("image download failed: " + why.toStdString()); },
            kMaxDataAddressBytes);
    });
}

void MacFileOperateManager::saveFileFromUrl(const std::string& fileName, const std::string& fileUrl,
                                            const std::string& token) {
    FileChooser::Request req{FileChooser::Mode::SaveFile, QString(), QString(),
                             QString::fromStdString(fileName)};
    const QUrl url(QString::fromStdString(fileUrl));
    const QString tokenText = QString::fromStdString(token);
    FileChooser::current().choose(
        QApplication::activeWindow(), req, [url, tokenText](const QList<QUrl>& chosen) {
            const QString path = chosenFile(chosen);
            if (path.isEmpty()) return;
            HttpDownUploadManager::shared().download(
                url, path, tokenText, nullptr, nullptr,
                [](const QString& why) { brelin::consoleLine("download failed: " + why.toStdString()); });
        });
}

void MacFileOperateManager::selectFile(const std::string& uploadUrl, const std::string& token,
                                       std::function<void(const std::string&)> result,
                                       std::function<void()> picked) {
    FileChooser::Request req{FileChooser::Mode::OpenFile, QString(), QString(), QString()};
    const QUrl url(QString::fromStdString(uploadUrl));
    const QString tokenText = QString::fromStdString(token);
    FileChooser::current().choose(QApplication::activeWindow(), req, [=](const QList<QUrl>& chosen) {
        const QString path = chosenFile(chosen);
        if (path.isEmpty()) return;
        if (!hasSuffix(path, {"xls", "xlsx"})) {
            brelin::consoleLine("selectFile: only xls and xlsx files are uploaded here");
            return;
        }
        if (picked) picked();
        const auto answer = [result](const QString& text) {
            if (result) result(text.toStdString());
        };
        HttpDownUploadManager::shared().upload(url, path, QFileInfo(path).fileName(), tokenText, answer,
                                               answer);
    });
}

void MacFileOperateManager::selectUploadFile(const std::string& uploadUrl, const std::string& token,
                                             std::function<void(const std::string&)> result,
                                             std::function<void()> started) {
    FileChooser::Request req{FileChooser::Mode::OpenFile, QString(), QString(), QString()};
    const QUrl url(QString::fromStdString(uploadUrl));
    const QString tokenText = QString::fromStdString(token);
    FileChooser::current().choose(QApplication::activeWindow(), req, [=](const QList<QUrl>& chosen) {
        const QString path = chosenFile(chosen);
        if (path.isEmpty()) return;
        const QFileInfo info(path);
        if (!hasSuffix(path, {"jpg", "jpeg", "png"}) || !info.isFile() || !info.isReadable() ||
            info.size() > kMaxImageBytes) {
            if (result) result(kImageRefusal);
            return;
        }
        if (started) started();
        const auto answer = [result](const QString& text) {
            if (result) result(text.toStdString());
        };
        HttpDownUploadManager::shared().upload(url, path, info.fileName(), tokenText, answer, answer);
    });
}
