// The rules of chat file transfers that need no network: the upload's signature and its address, the
// download's address and file name in Downloads, and the upload reply.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

namespace chatfiles {

// Files below this size (104,858,624 bytes, whole KiB at most 102,400) may be uploaded.
constexpr uint64_t kUploadLimit = 104'858'624;
inline bool uploadSizeAccepted(uint64_t size) {
    return size / 1024 <= 102'400;
}

// The text signed for an upload: the fields sorted by name, "name=value" joined by "&", then the key.
QString uploadSignText(const std::map<QString, QString>& fields, const QString& signKey);
// "bizCode", "orginFileName" and "sign" of an upload of `fileName`.
std::map<QString, QString> uploadFields(const QString& fileName, const QString& signKey);

// Percent-encoding with the URL-query character set (letters, digits and -._~!$&'()*+,;=:@/? kept).
QString encodeQuery(const QString& text);
// Percent-encoding of one query value or path segment (only letters, digits and -._~ kept).
QString encodeComponent(const QString& text);

// The download address: downloadUrl/<sorvId>?token=<token>&v=1.0&<fileName>, each value encoded on its own.
QString downloadAddress(const QString& downloadUrl, const QString& sorvId, const QString& token,
                        const QString& fileName);

// The page's file name cut to a plain base name: the part after the last separator, control characters
// removed; "", "." and ".." give "download". A name over 255 bytes is shortened with its extension kept
// (fitFileName).
QString safeFileName(const QString& pageName);
// The n-th candidate of a name: "a.pdf" -> "a(n).pdf", "README" -> "README(n)"; n 0 is the name itself.
// A candidate over 255 bytes has its stem shortened to fit.
QString numberedName(const QString& name, int n);
// Reserves the first free candidate in `dir` by an exclusive, no-follow create (mode 0644 before umask) and
// answers its path; none when nothing could be created.
std::optional<QString> reserveDownloadTarget(const QString& dir, const QString& name);

// The upload reply: success with the "data" object (empty when absent or not an object), or a failure.
struct UploadReply {
    bool ok = false;
    nlohmann::json data = nlohmann::json::object();
    int64_t code = -1;
    QString message;
};
UploadReply parseUploadReply(const QByteArray& body);

}  // namespace chatfiles
