// One application per configuration folder: the first start listens on a local socket named after its
// configuration folder, in XDG_RUNTIME_DIR (else the configuration folder itself; never a shared folder);
// a second start hands its arguments to the first and ends.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <functional>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket's path for the configuration folder of this process.
    static QString socketPath();
    // True when another instance took the arguments (this one should end).
    static bool handOver(const QStringList& args);

    // Listens; `received` gets each later start's arguments.
    bool listen(std::function<void(const QStringList&)> received);
    QString error() const { return m_error; }

private:
    QLocalServer m_server;
    std::function<void(const QStringList&)> m_received;
    QString m_error;
};
