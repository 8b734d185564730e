/*
 * Builds each line from the time, level, a fixed source name, the caller's function and line, and
 * the redacted message. It echoes the line to standard error when enabled, then rotates the file
 * if needed and appends the line, all under one mutex. The owner-only folder is created once, when
 * shared() first builds the instance.
 */
#include "MUILog.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>

#include "LogRedact.h"

MUILog& MUILog::shared() {
    static MUILog* instance = new MUILog();
    return *instance;
}

MUILog::MUILog() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/logs";
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_path = folder + "/brelinmac.log";
}

void MUILog::p_rotate() {
    if (QFileInfo(m_path).size() < kMaxFileBytes) return;
    // With kKeptFiles 3: .3 is removed, .2 becomes .3, .1 becomes .2 and the live file becomes .1,
    // so the next open creates a fresh file.
    QFile::remove(m_path + "." + QString::number(kKeptFiles));
    for (int i = kKeptFiles - 1; i >= 1; --i)
        QFile::rename(m_path + "." + QString::number(i), m_path + "." + QString::number(i + 1));
    QFile::rename(m_path, m_path + ".1");
}

void MUILog::write(const char* level, const QString& msg, const char* function, int line) {
    const std::string text = QDateTime::currentDateTime().toString("HH:mm:ss.zzz").toStdString() + " " +
                             level + " MUILog.cpp " + function + ":" + std::to_string(line) + " " +
                             brelin::redactSecrets(msg.toStdString());
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_console) std::fprintf(stderr, "%s\n", text.c_str());
    p_rotate();
    // Made private from its first byte on.
    const int fd =
        ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // If the file cannot be opened, only the file copy is lost; the console line is already out.
    if (fd < 0) return;
    const std::string out = text + "\n";
    (void)!::write(fd, out.data(), out.size());
    ::close(fd);
}
