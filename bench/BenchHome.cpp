// Every benchmark program runs with a home folder of its own: the engines keep their log files, the devserver
// its meetings and the UI library its settings under HOME and the XDG folders, and a benchmark must leave the
// user's untouched. The folder is made before main and removed when the program ends; the processes a
// benchmark starts inherit it.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct BenchHome {
    std::string path;
    BenchHome() {
        std::string name = (std::filesystem::temp_directory_path() / "brelin-bench-XXXXXX").string();
        if (!mkdtemp(name.data())) return;
        path = name;
        setenv("HOME", path.c_str(), 1);
        for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            const std::string dir = path + "/" + (var + 4);
            std::filesystem::create_directories(dir);
            setenv(var, dir.c_str(), 1);
        }
        unsetenv("DEVSERVER_DATA_DIR");
    }
    ~BenchHome() {
        if (path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const BenchHome home;

}  // namespace
