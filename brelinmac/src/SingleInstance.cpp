/*
 * Builds a per-configuration-folder socket path from an MD5 of the folder's absolute path, so each
 * configuration folder gets its own instance. A later start's handOver sends its arguments as one
 * compact JSON array followed by a newline. The first start's listen accepts each connection,
 * reads one line, keeps the array's string elements and passes them to the stored callback.
 */
#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>

#include "AppHelpers.h"

QString SingleInstance::socketPath() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // Only the first 16 hex digits of the MD5 are kept, giving a 31-character name.
    const QString name = "brelinmac-" + md5Hex(QDir(config).absolutePath()).left(16) + ".sock";
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A socket path is at most 107 bytes long.
    if (!runtime.isEmpty() && QDir(runtime).exists() && (runtime + "/" + name).toLocal8Bit().size() < 100)
        return runtime + "/" + name;
    QDir().mkpath(config);
    return config + "/" + name;
}

bool SingleInstance::handOver(const QStringList& args) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    // The wait is one second; false means nobody accepted in time, and the caller goes on as the
    // first instance.
    if (!socket.waitForConnected(1000)) return false;
    QJsonArray list;
    for (const QString& a : args) list.append(a);
    socket.write(QJsonDocument(list).toJson(QJsonDocument::Compact) + "\n");
    // The write is awaited before disconnecting so the line is not dropped; its result is not
    // checked, so success depends only on the connection.
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen(std::function<void(const QStringList&)> received) {
    m_received = std::move(received);
    const QString path = socketPath();
    // This check covers the configuration-folder fallback, which socketPath does not measure.
    if (path.toLocal8Bit().size() >= 107) {
        m_error = "the socket path is too long: " + path;
        return false;
    }
    // UserAccessOption limits connections to the same user.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by an instance that ended without removing it answers nobody (handOver failed).
    QLocalServer::removeServer(path);
    if (!m_server.listen(path)) {
        m_error = m_server.errorString();
        return false;
    }
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = m_server.nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, s, [this, s] {
                // More than 64 KiB buffered on one connection aborts it, bounding what a sender
                // can make this process hold.
                if (s->bytesAvailable() > 64 * 1024) {
                    s->abort();
                    return;
                }
                // A partial line waits for the next readyRead.
                if (!s->canReadLine()) return;
                const QJsonDocument doc = QJsonDocument::fromJson(s->readLine());
                // Only the first line is used; the connection is then closed, and deleteLater runs
                // when it disconnects.
                s->disconnectFromServer();
                if (!doc.isArray()) return;
                QStringList args;
                for (const auto& v : doc.array())
                    if (v.isString()) args << v.toString();
                if (m_received) m_received(args);
            });
        }
    });
    return true;
}
