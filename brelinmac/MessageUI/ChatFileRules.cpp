/*
 * Builds the network-free pieces of chat file transfers: the signed form fields of an upload,
 * percent-encoded download addresses, file names that can be saved, a reserved free path in the
 * target folder, and the decoded upload reply. Signing has two steps: uploadFields collects the
 * fields and passes them to uploadSignText, and the result becomes the "sign" field. Download
 * saving also has two steps: safeFileName cleans the name, then reserveDownloadTarget tries
 * numberedName candidates until an exclusive create succeeds.
 */
#include "ChatFileRules.h"

#include "JsonLimits.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>

#include "AppHelpers.h"

namespace chatfiles {

// std::map sorts QString keys by UTF-16 code unit. So {bizCode: upload_file, orginFileName: a.txt}
// with key K gives "bizCode=upload_file&orginFileName=a.txt" followed directly by K, with no
// separator before the key.
QString uploadSignText(const std::map<QString, QString>& fields, const QString& signKey) {
    QString text;
    for (const auto& [name, value] : fields) {  // std::map: ascending by name
        if (!text.isEmpty()) text += '&';
        text += name + '=' + value;
    }
    return text + signKey;
}

std::map<QString, QString> uploadFields(const QString& fileName, const QString& signKey) {
    std::map<QString, QString> fields{{"orginFileName", fileName}, {"bizCode", "upload_file"}};
    // The "sign" entry is added only after the text is signed, so it never appears in its own
    // signature.
    fields["sign"] = md5Hex(uploadSignText(fields, signKey));
    return fields;
}

QString encodeQuery(const QString& text) {
    // Keeps the listed reserved characters, so the base address's "/", ":" and "?" survive. Spaces
    // and non-ASCII characters are escaped as UTF-8 bytes.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!$&'()*+,;=:@/?"));
}

QString encodeComponent(const QString& text) {
    // Escapes every reserved character too: "a b/c" becomes "a%20b%2Fc".
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString downloadAddress(const QString& downloadUrl, const QString& sorvId, const QString& token,
                        const QString& fileName) {
    // The file name is appended after "&v=1.0&" as a bare query item with no key.
    return encodeQuery(downloadUrl) + '/' + encodeComponent(sorvId) + "?token=" + encodeComponent(token) +
           "&v=1.0&" + encodeComponent(fileName);
}

QString safeFileName(const QString& pageName) {
    QString name = pageName;
    // Both separators count, so "C:\x\y/report.pdf" is cut after the last "/" and leaves
    // "report.pdf".
    const qsizetype cut = std::max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    if (cut >= 0) name = name.mid(cut + 1);
    QString clean;
    for (const QChar c : name)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f) clean += c;
    if (clean.isEmpty() || clean == "." || clean == "..") return QStringLiteral("download");
    // A name longer than the file system takes would make no file at all.
    return fitFileName(clean);
}

QString numberedName(const QString& name, int n) {
    if (n == 0) return name;
    const QString mark = '(' + QString::number(n) + ')';
    // Example: "a.pdf" with n 2 gives dot 1, stem "a", extension ".pdf" and result "a(2).pdf".
    // ".profile" with n 2 gives ".profile(2)".
    const qsizetype dot = name.lastIndexOf('.');
    // A leading dot (".profile") is no extension, nor is a trailing one.
    const bool hasExtension = dot > 0 && dot != name.size() - 1;
    QString stem = hasExtension ? name.left(dot) : name;
    QString extension = hasExtension ? name.mid(dot) : QString();
    const QString numbered = stem + mark + extension;
    if (numbered.toUtf8().size() <= kMaxFileNameBytes) return numbered;
    // Too long for the file system: the stem gives way (and an extension as long as a name with it).
    if (extension.toUtf8().size() > 33) stem = name, extension.clear();
    // room is the byte budget the stem may use once the mark and the kept extension are
    // subtracted.
    const int room = kMaxFileNameBytes - int(mark.size() + extension.toUtf8().size());
    return fitFileName(stem, room) + mark + extension;
}

std::optional<QString> reserveDownloadTarget(const QString& dir, const QString& name) {
    // The result of mkpath is not checked; a folder that cannot be made shows up as a failed open
    // below.
    QDir().mkpath(dir);
    for (int n = 0; n < 100000; ++n) {
        const QString path = dir + '/' + numberedName(name, n);
        const QByteArray local = QFile::encodeName(path);
        // O_EXCL makes the create fail with EEXIST when the name is taken, and O_NOFOLLOW makes it
        // fail with ELOOP on a symbolic link. In both cases the next number is tried.
        const int fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Any other error, such as a missing folder or a denied permission, ends the search at
        // once instead of trying 100,000 names.
        if (errno != EEXIST && errno != ELOOP) return std::nullopt;
    }
    return std::nullopt;
}

UploadReply parseUploadReply(const QByteArray& body) {
    UploadReply r;
    r.message = QStringLiteral("request failed.");
    // 1 << 20 (1,048,576) is passed as the bound to parseBoundedJson. A body it rejects, or one
    // that is not a JSON object, leaves code -1 and "request failed.".
    const auto parsed =
        brelin::parseBoundedJson(std::string_view(body.constData(), size_t(body.size())), 1 << 20);
    if (!parsed || !parsed->is_object()) return r;
    const nlohmann::json& j = *parsed;
    const auto code = j.find("code");
    const auto message = j.find("message");
    const bool textMessage = message != j.end() && message->is_string();
    // Only an integer "code" is read; 0.0 or "0" goes to the branch below with code -1.
    if (code != j.end() && code->is_number_integer()) {
        r.code = code->get<int64_t>();
        if (r.code == 0) {
            r.ok = true;
            r.message.clear();
            const auto data = j.find("data");
            if (data != j.end() && data->is_object()) r.data = *data;
            return r;
        }
        // A non-zero code keeps the server's message when it is a string. Otherwise the message is
        // empty, not "request failed.".
        r.message = textMessage ? QString::fromStdString(message->get<std::string>()) : QString();
        return r;
    }
    // Without an integer code the default text stays unless the reply carries a string message.
    r.code = -1;
    if (textMessage) r.message = QString::fromStdString(message->get<std::string>());
    return r;
}

}  // namespace chatfiles
