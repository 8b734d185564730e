// The application's own log: every line goes to the console (standard error) and to
// <CacheLocation>/logs/brelinmac.log (folder 0700, file 0600), after the one redaction of secrets. The file
// is rotated at kMaxFileBytes: brelinmac.log.1 ... brelinmac.log.<kKeptFiles>. Any thread.
#pragma once

#include <QString>
#include <mutex>

class MUILog {
public:
    static constexpr qint64 kMaxFileBytes = 2 * 1024 * 1024;
    static constexpr int kKeptFiles = 3;

    static MUILog& shared();

    static void logVerbose(const QString& msg) { shared().write("VERBOSE", msg, "logVerbose(msg:)", 19); }
    static void logDebug(const QString& msg) { shared().write("DEBUG", msg, "logDebug(msg:)", 23); }
    static void logInfo(const QString& msg) { shared().write("INFO", msg, "logInfo(msg:)", 27); }

    QString filePath() const { return m_path; }
    // Lines are kept off the console (tests that read the file).
    void setConsoleEnabled(bool on) { m_console = on; }

private:
    MUILog();
    void write(const char* level, const QString& msg, const char* function, int line);
    void p_rotate();

    std::mutex m_mutex;
    QString m_path;
    bool m_console = true;
};
