/*
 * Runs the main page's file panels through FileChooser and hands the chosen paths to
 * HttpDownUploadManager or writes them directly. Three flags shared by all the methods keep to one
 * panel at a time. p_begin claims m_busy and m_savePanel for a save, p_openUploadPanel claims
 * m_uploadPanel, and each refuses while the other's panel is open. A save's panel callback clears
 * m_savePanel, but for downloads m_busy stays set until the download's success or failure
 * callback, so a second save waits for the first file to arrive.
 */
#include "MacFileOperateManager.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSaveFile>
#include <QUrl>

#include "FileChooser.h"
#include "HttpDownUploadManager.h"
#include "LogRedact.h"

std::string MacFileOperateManager::imageRefusal() {
    // The page knows this answer by its code and shows its message as it is, in every language.
    return "{\"code\":999,\"message\":\"图片大于5M，上传失败\"}";
}

namespace {
QString chosenFile(const QList<QUrl>& chosen) {
    // Only the first chosen entry counts, and only if it is a local file; a cancelled panel gives
    // an empty path, which every caller treats as nothing chosen.
    return chosen.isEmpty() || !chosen.first().isLocalFile() ? QString() : chosen.first().toLocalFile();
}

bool hasSuffix(const QString& file, std::initializer_list<const char*> suffixes) {
    // The suffix after the last dot is lowercased, so "PNG" matches "png" and "a.tar.xlsx" matches
    // "xlsx"; a name with no dot never matches.
    const QString s = QFileInfo(file).suffix().toLower();
    for (const char* x : suffixes)
        if (s == x) return true;
    return false;
}

// The cap for decoded data addresses and for downloads started by saveFileFromAddress.
constexpr qint64 kMaxDataAddressBytes = 50 * 1024 * 1024;

// A save panel for a page's file: it starts in the download folder and offers the name's last component
// only; where the file goes is the user's choice in the panel.
FileChooser::Request saveRequest(const std::string& pageName) {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Used when the system reports no download folder; mkpath then creates it if needed.
    if (dir.isEmpty()) dir = QDir::homePath() + "/Downloads";
    QDir().mkpath(dir);
    return {FileChooser::Mode::SaveFile, QString(), dir,
            QString::fromStdString(brelin::JstBridgeUtils::cleanDownloadName(pageName))};
}
}  // namespace

bool MacFileOperateManager::p_begin() {
    // Refused while a save is in progress (panel open or file still arriving) or an upload panel
    // is open; an upload that is already sending does not block a save.
    if (m_busy || m_uploadPanel) {
        brelin::consoleLine("saveFile: a file panel is open or another file is being saved; this one is not");
        return false;
    }
    m_busy = m_savePanel = true;
    return true;
}

MacFileOperateManager& MacFileOperateManager::shared() {
    static MacFileOperateManager instance;
    return instance;
}

// Only data: addresses are read here (at most 50 MiB); anything else gives nothing.
std::optional<std::string> MacFileOperateManager::readAddress(const std::string& address) {
    // The text cap allows for base64 growth: 50 MiB decoded is at most 69905066 characters of
    // base64, plus 256 for the header. Longer text is refused before any decoding.
    if (address.rfind("data:", 0) != 0 ||
        address.size() > static_cast<size_t>(kMaxDataAddressBytes) * 4 / 3 + 256)
        return std::nullopt;
    const size_t comma = address.find(',');
    if (comma == std::string::npos) return std::nullopt;
    // The part between "data:" and the first comma, for example "image/png;base64" in
    // "data:image/png;base64,…".
    const std::string meta = address.substr(5, comma - 5);
    const QByteArray payload = QByteArray::fromStdString(address.substr(comma + 1));
    QByteArray bytes;
    // Only a header ending in ";base64" means base64; any other header, the empty one included, is
    // percent-decoded.
    if (meta.size() >= 7 && meta.compare(meta.size() - 7, 7, ";base64") == 0) {
        // With this option, any invalid base64 character fails the whole address instead of being
        // skipped.
        const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::nullopt;
        bytes = *decoded;
    } else {
        bytes = QByteArray::fromPercentEncoding(payload);
    }
    // The decoded size is checked exactly, because the text cap only bounds it roughly.
    if (bytes.size() > kMaxDataAddressBytes) return std::nullopt;
    return bytes.toStdString();
}

void MacFileOperateManager::saveFileData(const std::string& fileName,
                                         const std::optional<std::string>& content) {
    if (!p_begin()) return;
    FileChooser::current().choose(QApplication::activeWindow(), saveRequest(fileName),
                                  [this, content](const QList<QUrl>& chosen) {
        m_savePanel = false;
        // Both flags clear here because nothing more arrives for bytes already in memory.
        m_busy = false;
        const QString path = chosenFile(chosen);
        // A cancelled panel, or an address that readAddress refused (nullopt), ends here with
        // nothing written, although the panel was still shown.
        if (path.isEmpty() || !content) return;
        // QSaveFile replaces the target only on commit, so a failed write leaves any file already
        // at that path as it was.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) ||
            out.write(content->data(), static_cast<qint64>(content->size())) !=
                static_cast<qint64>(content->size()) ||
            !out.commit())
            brelin::consoleLine("saveFile: the file could not be written");
    });
}

void MacFileOperateManager::saveFileFromAddress(const std::string& fileName, const std::string& address) {
    // Data addresses take the saveFileData path, so the busy check happens there.
    if (address.rfind("data:", 0) == 0) return saveFileData(fileName, readAddress(address));
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    // Requires a URL that parses in strict mode, an http or https scheme, and a non-empty host.
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty()) {
        brelin::consoleLine("saveFile: only data and http(s) addresses are saved");
        return;
    }
    if (!p_begin()) return;
    FileChooser::current().choose(QApplication::activeWindow(), saveRequest(fileName),
                                  [this, url](const QList<QUrl>& chosen) {
        // Only the panel flag clears here; m_busy stays set until one of the download callbacks
        // below runs.
        m_savePanel = false;
        const QString path = chosenFile(chosen);
        // A cancelled panel ends the save at once.
        if (path.isEmpty()) {
            m_busy = false;
            return;
        }
        HttpDownUploadManager::shared().download(
            url, path, QString(), nullptr, [this](const QString&) { m_busy = false; },
            [this](const QString& why) {
                m_busy = false;
                brelin::consoleLine("image download failed: " + why.toStdString());
            },
            kMaxDataAddressBytes);
    });
}

void MacFileOperateManager::saveFileFromUrl(const std::string& fileName, const std::string& fileUrl,
                                            const std::string& token) {
    if (!p_begin()) return;
    const QUrl url(QString::fromStdString(fileUrl));
    const QString tokenText = QString::fromStdString(token);
    FileChooser::current().choose(
        QApplication::activeWindow(), saveRequest(fileName), [this, url, tokenText](const QList<QUrl>& chosen) {
            m_savePanel = false;
            const QString path = chosenFile(chosen);
            if (path.isEmpty()) {
                m_busy = false;
                return;
            }
            // Unlike the address path, this passes the page's token and no size cap.
            HttpDownUploadManager::shared().download(
                url, path, tokenText, nullptr, [this](const QString&) { m_busy = false; },
                [this](const QString& why) {
                    m_busy = false;
                    brelin::consoleLine("download failed: " + why.toStdString());
                });
        });
}

bool MacFileOperateManager::p_openUploadPanel(std::function<void(const QString& path)> chosen) {
    // A page asking again and again gets one panel, not one after another.
    if (m_uploadPanel || m_savePanel) {
        brelin::consoleLine("upload: a file panel is open already; this upload is not started");
        return false;
    }
    m_uploadPanel = true;
    FileChooser::Request req{FileChooser::Mode::OpenFile, QString(), QString(), QString()};
    FileChooser::current().choose(QApplication::activeWindow(), req,
                                  [this, chosen](const QList<QUrl>& files) {
                                      // Cleared before chosen runs, so chosen may open another
                                      // panel; if the panel is cancelled, chosen is never called.
                                      m_uploadPanel = false;
                                      const QString path = chosenFile(files);
                                      if (!path.isEmpty()) chosen(path);
                                  });
    return true;
}

bool MacFileOperateManager::selectFile(const std::string& uploadUrl, const std::string& token,
                                       std::function<void(const std::string&)> result,
                                       std::function<void()> picked) {
    const QUrl url(QString::fromStdString(uploadUrl));
    const QString tokenText = QString::fromStdString(token);
    return p_openUploadPanel([=](const QString& path) {
        // A file with the wrong suffix is only logged: neither picked nor result is called.
        if (!hasSuffix(path, {"xls", "xlsx"})) {
            brelin::consoleLine("selectFile: only xls and xlsx files are uploaded here");
            return;
        }
        if (picked) picked();
        // The same handler serves both upload callbacks, so result receives the success text and
        // the failure text the same way.
        const auto answer = [result](const QString& text) {
            if (result) result(text.toStdString());
        };
        HttpDownUploadManager::shared().upload(url, path, QFileInfo(path).fileName(), tokenText, answer,
                                               answer);
    });
}

bool MacFileOperateManager::selectUploadFile(const std::string& uploadUrl, const std::string& token,
                                             std::function<void(const std::string&)> result,
                                             std::function<void()> started) {
    const QUrl url(QString::fromStdString(uploadUrl));
    const QString tokenText = QString::fromStdString(token);
    return p_openUploadPanel([=](const QString& path) {
        const QFileInfo info(path);
        // Unlike selectFile, a refused image is reported through result with the fixed code-999
        // answer; started is not called.
        if (!hasSuffix(path, {"jpg", "jpeg", "png"}) || !info.isFile() || !info.isReadable() ||
            info.size() > kMaxImageBytes) {
            if (result) result(imageRefusal());
            return;
        }
        if (started) started();
        const auto answer = [result](const QString& text) {
            if (result) result(text.toStdString());
        };
        HttpDownUploadManager::shared().upload(url, path, info.fileName(), tokenText, answer, answer);
    });
}
