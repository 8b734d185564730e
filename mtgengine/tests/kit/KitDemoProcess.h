// One dravon_kit_demo process for the demo tests: started through a pipe, its stdout lines kept as they
// come, waited for by pattern.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <list>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace kitdemo {

// One demo process; its stdout lines are kept as they come.
class Demo {
public:
    explicit Demo(const std::string& args) {
        m_thread = std::thread([this, args] {
            // The shell names its process id ("pid N"), then becomes the demo: the test can signal it.
            const std::string command =
                "echo pid $$; exec " + std::string(DRAVON_KIT_DEMO_BINARY) + " " + args + " 2>/dev/null";
            FILE* pipe = popen(command.c_str(), "r");
            if (!pipe) return;
            char buffer[4096];
            while (std::fgets(buffer, sizeof buffer, pipe)) {
                std::string line(buffer);
                if (!line.empty() && line.back() == '\n') line.pop_back();
                std::lock_guard<std::mutex> g(m_mutex);
                m_lines.push_back(line);
            }
            std::lock_guard<std::mutex> g(m_mutex);
            m_status = pclose(pipe);
            m_done = true;
        });
    }
    ~Demo() {
        if (m_thread.joinable()) m_thread.join();
    }
    // The first line matching `pattern`, waiting up to `ms`.
    std::smatch waitFor(const std::string& pattern, int ms = 30000) {
        const std::regex re(pattern);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            {
                std::lock_guard<std::mutex> g(m_mutex);
                for (const auto& line : m_lines) {
                    std::smatch m;
                    if (std::regex_search(line, m, re)) {
                        m_keep.push_back(line);
                        std::smatch again;
                        std::regex_search(m_keep.back(), again, re);
                        return again;
                    }
                }
                if (m_done) return {};
            }
            if (std::chrono::steady_clock::now() > end) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Sends a signal to the demo (once it named its process id).
    bool signal(int sig) {
        auto m = waitFor("^pid ([0-9]+)$", 10000);
        return !m.empty() && ::kill(static_cast<pid_t>(std::stol(m[1])), sig) == 0;
    }
    int wait() {
        if (m_thread.joinable()) m_thread.join();
        return m_status;
    }
    std::string output() {
        std::lock_guard<std::mutex> g(m_mutex);
        std::string all;
        for (auto& l : m_lines) all += l + "\n";
        return all;
    }

private:
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::list<std::string> m_keep;
    int m_status = -1;
    bool m_done = false;
};

}  // namespace kitdemo
