// A home folder of the test run's own, made under the test's temporary folder and removed at the end: the
// devserver keeps its meetings there, the peers their local logs. HOME and XDG_DATA_HOME point at it while it
// lives and are put back afterwards. With MTG_KEEP_TEST_DIR set the folder stays, for a look after a failure.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace mtgtest {

struct TempHome {
    std::filesystem::path path;
    std::string oldHome, oldData;
    bool hadHome = false, hadData = false;

    explicit TempHome(const std::string& prefix) {
        path = std::filesystem::path(::testing::TempDir()) / (prefix + std::to_string(getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path / ".local/share");
        if (const char* h = std::getenv("HOME")) hadHome = true, oldHome = h;
        if (const char* d = std::getenv("XDG_DATA_HOME")) hadData = true, oldData = d;
        setenv("HOME", path.c_str(), 1);
        setenv("XDG_DATA_HOME", (path / ".local/share").c_str(), 1);
    }
    ~TempHome() {
        if (hadHome) setenv("HOME", oldHome.c_str(), 1);
        if (hadData)
            setenv("XDG_DATA_HOME", oldData.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        if (std::getenv("MTG_KEEP_TEST_DIR")) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
};

}  // namespace mtgtest
