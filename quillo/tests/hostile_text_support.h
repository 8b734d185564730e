// Helpers of the hostile-text tests (quillo_demo's and the application's): a FIFO that tells whether anything
// opened it, and the walker's faults as lines.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace quillotexttest {

// Opens the write end whenever something has the FIFO open for reading (only then does a non-blocking write
// end open), which also releases a reader blocked in its open: a fault is seen, never a hung demo.
class FifoWatch {
public:
    explicit FifoWatch(std::string path) : m_path(std::move(path)) {
        m_thread = std::thread([this] {
            while (!m_stop) {
                const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    m_opened = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~FifoWatch() {
        m_stop = true;
        m_thread.join();
    }
    bool opened() const { return m_opened; }

private:
    std::string m_path;
    std::atomic<bool> m_stop{false}, m_opened{false};
    std::thread m_thread;
};

inline std::string faultsText(const nlohmann::json& walk) {
    std::string s;
    for (const auto& f : walk.value("faults", nlohmann::json::array()))
        s += "  " + f.value("where", "") + " [" + f.value("kind", "") + "] " + f.value("why", "") + ": " +
             f.value("text", "") + "\n";
    return s;
}

}  // namespace quillotexttest
