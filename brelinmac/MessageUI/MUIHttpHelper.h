// Chat file transfers with the meeting's file service over QNetworkAccessManager: a signed multipart upload
// read from disk, and downloads streamed into the Downloads folder under a name that overwrites nothing.
// The configuration (sign key, addresses) is the chat manager's, read afresh on every call. Every callback
// runs on the main thread.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "ChatModels.h"

class QNetworkAccessManager;

class MUIHttpHelper : public QObject, public ChatTransfers {
    Q_OBJECT
public:
    static constexpr const char* MUISorvUploadFileBizCode = "upload_file";
    static MUIHttpHelper& shared();

    std::shared_ptr<ChatTask> uploadFile(const QString& filePath, ChatProgress progress,
                                         std::function<void(const nlohmann::json& data)> success,
                                         ChatFailure failure) override;
    // At most `announcedSize` bytes are taken (without one, as many as a chat upload may send): a reply that
    // says or brings more is stopped, and its file removed.
    std::shared_ptr<ChatTask> downloadFile(const QString& sorvId, const QString& fileName,
                                           const QString& target, const QString& token,
                                           uint64_t announcedSize, ChatProgress progress,
                                           std::function<void(const QString& savedPath)> success,
                                           ChatFailure failure) override;
    // The same into Downloads under the page's name cut to a base name, a fresh numbered one when taken.
    std::shared_ptr<ChatTask> downloadFile(const QString& sorvId, const QString& fileName,
                                           const QString& token, uint64_t announcedSize,
                                           ChatProgress progress,
                                           std::function<void(const QString& savedPath)> success,
                                           ChatFailure failure) {
        return downloadFile(sorvId, fileName, QString(), token, announcedSize, std::move(progress),
                            std::move(success), std::move(failure));
    }

    // Where downloads land (the user's Downloads folder unless a test says otherwise).
    static QString downloadsFolder();

private:
    MUIHttpHelper();
    QNetworkAccessManager* m_http = nullptr;
};
