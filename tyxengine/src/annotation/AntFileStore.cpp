/*
 * Keeps pictures received from peers in one private temporary folder per store. open makes the
 * folder lazily with mkdtemp, and write calls open itself, so callers need not open first. m_made
 * records every path written, and remove and the destructor delete only paths found there.
 */
#include "annotation/AntFileStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "engine/TyxEngineImpl.h"
#include "log/TyxLog.h"

namespace tyx {

CAntFileStore::~CAntFileStore() {
    // Only recorded files are unlinked, so the rmdir that follows succeeds only when nothing else
    // was put into the folder.
    for (const auto& path : m_made) unlink(path.c_str());
    m_made.clear();
    if (!m_folder.empty()) rmdir(m_folder.c_str());
}

std::string CAntFileStore::BaseName(const std::string& name) {
    // Both separators count, so "x\\y/c.jpg" gives "c.jpg", while "dir/" gives an empty base and
    // is refused.
    size_t slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return std::string();
    return base;
}

bool CAntFileStore::open() {
    // The folder is made once and reused by every later write.
    if (!m_folder.empty()) return true;
    std::string parent = g_tempPath;
    if (parent.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        parent = tmp && *tmp ? tmp : "/tmp";
    }
    if (parent.back() != '/') parent += '/';
    // The folders on the way are made when first needed, private to the user.
    for (size_t i = 1; i < parent.size(); ++i) {
        if (parent[i] == '/') mkdir(parent.substr(0, i).c_str(), 0700);
    }
    std::string pattern = parent + "tyxant-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {  // mode 0700
        TYX_ERROR("cannot make the annotation folder in " << parent << ",errno=" << errno);
        return false;
    }
    m_folder = std::string(buf.data()) + "/";
    TYX_INFO("annotation folder=" << m_folder);
    return true;
}

std::string CAntFileStore::write(const std::string& name, const uint8_t* data, size_t length) {
    std::string base = BaseName(name);
    if (base.empty() || (!open())) {
        TYX_ERROR("open file error,name=" << name);
        return std::string();
    }
    std::string path = m_folder + base;
    int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
    // A path this store wrote is truncated and rewritten; otherwise O_EXCL fails on any existing
    // file, so a foreign file is never overwritten.
    int fd = made(path) ? ::open(path.c_str(), flags | O_TRUNC)
                        : ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        TYX_ERROR("open file error,path=" << path << ",errno=" << errno);
        return std::string();
    }
    // Recorded before writing so the failure path below can unlink the partial file and forget it
    // again.
    m_made.insert(path);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 is treated as failure, so a write that makes no progress cannot loop
        // forever.
        if (n <= 0) {
            TYX_ERROR("write file error,path=" << path << ",errno=" << errno);
            ::close(fd);
            unlink(path.c_str());
            m_made.erase(path);
            return std::string();
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return path;
}

bool CAntFileStore::remove(const std::string& path) {
    auto it = m_made.find(path);
    if (it == m_made.end()) {
        // An empty path, as a failed write returns, is refused without a warning.
        if (!path.empty()) TYX_WARN("not deleting a file this engine did not write,path=" << path);
        return false;
    }
    unlink(path.c_str());
    m_made.erase(it);
    return true;
}

}  // namespace tyx
