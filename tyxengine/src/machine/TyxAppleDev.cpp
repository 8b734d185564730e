/*
 * Gathers facts about the local machine from /proc, /sys, os-release, uname, the passwd entry and
 * statvfs, and renders them as JSON or comma-separated text for the appleDev functions. Text
 * parsers (processor name, cpuinfo, meminfo, os-release, machine id) take strings, so any input
 * can be fed to them, while the TyxMacDeviceInfo readers read the files and pass them through
 * those parsers, giving nullopt or -1 when a fact is missing. The device id is an HMAC of the
 * machine id when one is readable, otherwise a random id stored once in the user's config folder.
 * That stored id is cached in a function-local static under a mutex; every other fact is read
 * afresh on each call.
 */
#include "machine/TyxAppleDev.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "log/TyxLog.h"
#include "rtutil/RtUtil.h"

namespace tyx {

namespace {

// Key of the hash that turns the machine id into this program's device identifier.
constexpr std::string_view kDeviceIdKey = "brelin.tyxengine.device-id.v1";

// Reads the whole file in binary mode; nullopt only when it cannot be opened, so an empty file
// gives "".
std::optional<std::string> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whitespace is judged by isspace; an all-space string becomes "" because the end index stops at
// the start index.
std::string trim(std::string s) {
    size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    size_t e = s.size();
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// "key : value" lines of /proc files.
bool splitColon(const std::string& line, std::string& key, std::string& value) {
    // Splits at the first colon only, so a value containing colons stays whole. Example: "cpu
    // MHz\t\t: 2400.000" gives key "cpu MHz" and value "2400.000".
    const auto colon = line.find(':');
    if (colon == std::string::npos) return false;
    key = trim(line.substr(0, colon));
    value = trim(line.substr(colon + 1));
    return true;
}

// getpwuid returns storage the next call may overwrite, so each caller copies the field it needs
// at once.
passwd* currentAccount() { return getpwuid(getuid()); }

// The file system holding the home folder; nullopt when no home is known or statvfs fails.
std::optional<struct statvfs> homeFileSystem() {
    const char* home = get_home_env();
    if (!home) return std::nullopt;
    struct statvfs st{};
    if (statvfs(home, &st) != 0) return std::nullopt;
    return st;
}

// Serialises the object into text; leaves text unchanged when that fails.
std::string& dumpInto(const nlohmann::json& obj, std::string& text) {
    // dump throws when a string value is not valid UTF-8; catching it leaves the caller's previous
    // text in place.
    try {
        text = obj.dump();
    } catch (const nlohmann::json::exception&) {
    }
    return text;
}

}  // namespace

// ---- parsing helpers ----

std::string TyxShortenProcessorName(const std::string& brand) {
    // Splits the brand into alphanumeric words, drops "r" and "tm" in any case and words starting
    // with a digit, and stops at "CPU". Example: "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz" gives
    // words Intel, R, Core, TM, i7, 8700, CPU, so the result is "Intel Core i7".
    std::string out;
    std::string part;
    auto flush = [&]() -> bool {  // false: stop
        if (part == "CPU") return false;
        std::string lower;
        for (char c : part) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (!part.empty() && lower != "r" && lower != "tm" && !std::isdigit(static_cast<unsigned char>(part[0]))) {
            if (!out.empty()) out.push_back(' ');
            out += part;
        }
        part.clear();
        return true;
    };
    for (char c : brand) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            part.push_back(c);
        } else if (!flush()) {
            return out;
        }
    }
    // Emits the last word when the brand ends in an alphanumeric character.
    flush();
    return out;
}

std::string TyxDeviceUuidFromMachineId(const std::string& machineId) {
    // Trimming drops the newline the machine-id file ends with; anything but exactly 32 hex digits
    // gives "".
    const std::string id = trim(machineId);
    if (id.size() != 32) return {};
    for (char c : id) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    // HMAC-SHA256 under the fixed key, so the result is derived from the machine id rather than
    // equal to it; fewer than 16 output bytes is treated as failure.
    if (!HMAC(EVP_sha256(), kDeviceIdKey.data(), static_cast<int>(kDeviceIdKey.size()),
              reinterpret_cast<const unsigned char*>(id.data()), id.size(), mac, &macLength) ||
        macLength < 16) {
        return {};
    }
    char text[37];
    // The first 16 bytes as uppercase hex in 8-4-4-4-12 groups: 36 characters plus the terminator
    // fill text[37].
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5], mac[6], mac[7], mac[8], mac[9], mac[10], mac[11], mac[12], mac[13],
                  mac[14], mac[15]);
    return text;
}

TyxCpuFacts TyxParseCpuInfo(const std::string& text) {
    TyxCpuFacts f;
    std::istringstream in(text);
    std::string line, key, value;
    // Distinct (physical id, core id) pairs. Hyperthreads share a pair, so 2 sockets × 4 cores × 2
    // threads gives 16 processor blocks but 8 pairs.
    std::set<std::pair<std::string, std::string>> cores;
    std::string physicalId;
    int processors = 0;
    int cpuCores = 0;
    bool haveMhz = false;
    while (std::getline(in, line)) {
        if (!splitColon(line, key, value)) continue;
        if (key == "processor") {
            ++processors;
            // Cleared at each processor block so a core id is paired only with its own block's
            // physical id.
            physicalId.clear();
        } else if (key == "model name" && f.brand.empty()) {
            f.brand = value;
        } else if (key == "cpu MHz" && !haveMhz) {
            try {
                // Only the first parseable value counts; "2400.000" MHz becomes 2.4.
                f.ghz = std::stof(value) / 1000.0f;
                haveMhz = true;
            } catch (const std::exception&) {
            }
        } else if (key == "physical id") {
            physicalId = value;
        } else if (key == "core id") {
            cores.emplace(physicalId, value);
        } else if (key == "cpu cores" && cpuCores == 0) {
            try {
                cpuCores = std::stoi(value);
            } catch (const std::exception&) {
            }
        }
    }
    // Prefers the distinct core pairs, then the first "cpu cores" value, then the count of
    // processor blocks.
    f.physicalCores = !cores.empty() ? static_cast<int>(cores.size()) : cpuCores > 0 ? cpuCores : processors;
    return f;
}

TyxMemFacts TyxParseMemInfo(const std::string& text) {
    TyxMemFacts f;
    std::istringstream in(text);
    std::string line, key, value;
    std::map<std::string, uint64_t> kb;
    while (std::getline(in, line)) {
        if (!splitColon(line, key, value)) continue;
        try {
            // Values like "16318792 kB": stoull stops at the space, so the kB number is kept;
            // lines whose value has no leading number are skipped.
            kb[key] = std::stoull(value);
        } catch (const std::exception&) {
        }
    }
    if (auto it = kb.find("MemTotal"); it != kb.end()) f.totalBytes = it->second * 1024;
    if (auto it = kb.find("MemAvailable"); it != kb.end()) {
        f.availableBytes = it->second * 1024;
    } else if (kb.count("MemFree")) {
        // Used when MemAvailable is absent; a missing Buffers or Cached entry is inserted as 0 by
        // operator[], so the sum still works.
        f.availableBytes = (kb["MemFree"] + kb["Buffers"] + kb["Cached"]) * 1024;
    }
    return f;
}

std::map<std::string, std::string> TyxParseOsRelease(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and '#' comments are skipped; a matching pair of quotes is stripped, so
        // VERSION_ID="22.04" gives 22.04. A key repeated later overwrites the earlier value.
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        out[line.substr(0, eq)] = value;
    }
    return out;
}

// ---- facts ----

namespace {
std::map<std::string, std::string> osRelease() {
    auto text = readFile("/etc/os-release");
    // /usr/lib/os-release is the fallback location when /etc/os-release is absent.
    if (!text) text = readFile("/usr/lib/os-release");
    return text ? TyxParseOsRelease(*text) : std::map<std::string, std::string>{};
}
TyxCpuFacts cpuFacts() {
    auto text = readFile("/proc/cpuinfo");
    return text ? TyxParseCpuInfo(*text) : TyxCpuFacts{};
}
TyxMemFacts memFacts() {
    auto text = readFile("/proc/meminfo");
    return text ? TyxParseMemInfo(*text) : TyxMemFacts{};
}
}  // namespace

std::optional<std::string> TyxMacDeviceInfo::deviceName() {
    char name[256] = {};
    // Passing size - 1 keeps the last zero byte even if gethostname truncates without terminating.
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> TyxMacDeviceInfo::sysUserName() {
    passwd* pw = currentAccount();
    if (!pw || !pw->pw_name) return std::nullopt;
    return std::string(pw->pw_name);
}

std::optional<std::string> TyxMacDeviceInfo::sysFullUserName() {
    passwd* pw = currentAccount();
    if (!pw || !pw->pw_gecos) return std::nullopt;
    std::string gecos = pw->pw_gecos;
    // The GECOS field's first comma-separated part; an empty field gives "".
    return gecos.substr(0, gecos.find(','));
}

std::optional<std::string> TyxMacDeviceInfo::sysOSName() {
    auto os = osRelease();
    // PRETTY_NAME wins when non-empty; otherwise "sysname release" from uname.
    if (auto it = os.find("PRETTY_NAME"); it != os.end() && !it->second.empty()) return it->second;
    utsname u{};
    if (uname(&u) != 0) return std::nullopt;
    return std::string(u.sysname) + " " + u.release;
}

std::optional<std::string> TyxMacDeviceInfo::sysOSVersion() {
    utsname u{};
    const bool haveUname = uname(&u) == 0;
    auto os = osRelease();
    auto it = os.find("VERSION_ID");
    // Gives "VERSION_ID (kernel release)" only when both are known, and the kernel release alone
    // when VERSION_ID is missing; if uname fails, the result is nullopt even when os-release has a
    // version.
    if (it != os.end() && haveUname) return it->second + " (" + u.release + ")";
    if (haveUname) return std::string(u.release);
    return std::nullopt;
}

std::optional<std::string> TyxMacDeviceInfo::sysModelID() {
    // The DMI product name when readable and non-empty; otherwise the machine architecture string
    // from uname.
    if (auto text = readFile("/sys/devices/virtual/dmi/id/product_name")) {
        std::string name = trim(*text);
        if (!name.empty()) return name;
    }
    utsname u{};
    if (uname(&u) != 0) return std::nullopt;
    return std::string(u.machine);
}

std::optional<std::string> TyxMacDeviceInfo::sysProcessorName() {
    auto f = cpuFacts();
    if (f.brand.empty()) return std::nullopt;
    return TyxShortenProcessorName(f.brand);
}

float TyxMacDeviceInfo::sysProcessorSpeed() {
    // The nominal maximum when the system tells it, else the current clock of the first processor.
    if (auto text = readFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")) {
        try {
            const float khz = std::stof(*text);
            if (khz > 0) return khz / 1000.0f / 1000.0f;
        } catch (const std::exception&) {
        }
    }
    return cpuFacts().ghz;
}

std::optional<int> TyxMacDeviceInfo::sysProcessorCount() {
    // Physical cores first, then online logical processors.
    const int n = cpuFacts().physicalCores;
    if (n > 0) return n;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) return static_cast<int>(online);
    return std::nullopt;
}

std::optional<uint64_t> TyxMacDeviceInfo::sysDiskFullSpace() {
    auto st = homeFileSystem();
    if (!st) return std::nullopt;
    // Decimal gigabytes, truncated: 500107862016 bytes gives 500. The free figure below uses
    // f_bavail, the blocks available to unprivileged users.
    return static_cast<uint64_t>(st->f_blocks) * st->f_frsize / 1000000000ull;
}

std::optional<uint64_t> TyxMacDeviceInfo::sysDiskFreeSpace() {
    auto st = homeFileSystem();
    if (!st) return std::nullopt;
    return static_cast<uint64_t>(st->f_bavail) * st->f_frsize / 1000000000ull;
}

float TyxMacDeviceInfo::sysPhysicalMemory() {
    auto m = memFacts();
    // -1 means unknown; getMemoryInfo then omits the member and getDeviceInfo prints "-1.00".
    // Bytes are divided by 10^9.
    if (!m.totalBytes) return -1;
    return static_cast<float>(*m.totalBytes) / 1000.0f / 1000.0f / 1000.0f;
}

float TyxMacDeviceInfo::sysFreeMemory() {
    auto m = memFacts();
    if (!m.availableBytes) return -1;
    return static_cast<float>(*m.availableBytes) / 1000.0f / 1000.0f / 1000.0f;
}

std::optional<std::string> TyxAppleDevice::hardwareUUID2() {
    // The first file that yields a valid id wins; /var/lib/dbus/machine-id is tried only after
    // /etc/machine-id.
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        if (auto text = readFile(path)) {
            std::string uuid = TyxDeviceUuidFromMachineId(*text);
            if (!uuid.empty()) return uuid;
        }
    }
    return std::nullopt;
}

namespace {

// Accepts only the uppercase 8-4-4-4-12 form this file writes; a lowercase id fails, so
// storedDeviceUuid replaces that file.
bool isDeviceUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (dash ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

std::string randomDeviceUuid() {
    uint8_t b[16];
    size_t got = 0;
    // Loops because getrandom may return fewer bytes than asked. On an error, std::random_device
    // refills all 16 bytes.
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof b) {
        std::random_device rd;
        for (auto& byte : b) byte = static_cast<uint8_t>(rd());
    }
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

// Runs mkdir on each prefix ending before a '/' and on the full path, with mode 0700; starting at
// 1 skips the root slash, and errors such as an existing folder are ignored.
void makeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
    }
}

}  // namespace

std::string TyxAppleDevice::configFolder() {
    // Only absolute paths are accepted. With neither variable usable the result is "", and
    // storedDeviceUuid then returns a fresh random id that is not stored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/brelinmac";
    const char* home = get_home_env();
    if (home && home[0] == '/') return std::string(home) + "/.config/brelinmac";
    return {};
}

std::string TyxAppleDevice::storedDeviceUuid(const std::string& folder) {
    if (folder.empty()) return randomDeviceUuid();
    const std::string path = folder + "/device-id";
    if (auto text = readFile(path.c_str())) {
        const std::string id = trim(*text);
        if (isDeviceUuid(id)) return id;
        TYX_WARN("device id file is not a device id, a new one replaces it: " << path);
        // The bad file is removed so that link() below can place the new one.
        unlink(path.c_str());
    }
    makeFolders(folder);
    // Written aside and linked into place: of two processes starting at once, the first id stays and the
    // other reads it.
    const std::string id = randomDeviceUuid();
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the X's and creates the file exclusively, so two processes never share a
    // temp file.
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        TYX_WARN("device id not kept, errno=" << errno << " " << folder);
        return id;
    }
    fchmod(fd, 0600);
    const std::string line = id + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && fsync(fd) == 0;
    close(fd);
    std::string result = id;
    if (!written) {
        TYX_WARN("device id not kept, errno=" << errno << " " << path);
    } else if (link(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        auto theirs = readFile(path.c_str());
        if (err == EEXIST && theirs && isDeviceUuid(trim(*theirs))) {
            result = trim(*theirs);
        } else {
            TYX_WARN("device id not kept, errno=" << err << " " << path);
        }
    }
    // The temp name is removed on every path after creation; only the linked name remains.
    unlink(temp.c_str());
    return result;
}

namespace appleDev {

std::string& getDeviceId(std::string& id) {
    // Without a machine id the device keeps a random id of its own in the application's folder; the
    // same machine then still reports the same id, and two such machines never share one.
    if (auto uuid = TyxAppleDevice::hardwareUUID2()) {
        id = "mac-" + *uuid;
        return id;
    }
    // The stored id is resolved once per process; the mutex keeps concurrent first callers from
    // each creating one.
    static std::mutex s_mutex;
    static std::string s_stored;
    std::lock_guard<std::mutex> g(s_mutex);
    if (s_stored.empty()) s_stored = TyxAppleDevice::storedDeviceUuid(TyxAppleDevice::configFolder());
    id = "mac-" + s_stored;
    return id;
}


// Returns dir as passed, unchanged.
std::string& getTempDir(std::string& dir) { return dir; }

std::string& getMemoryInfo(std::string& text) {
    nlohmann::json obj = nlohmann::json::object();
    // Members with an unknown (-1) value are left out of the object.
    if (float v = TyxMacDeviceInfo::sysPhysicalMemory(); v >= 0) obj["totalMemory"] = static_cast<double>(v);
    if (float v = TyxMacDeviceInfo::sysFreeMemory(); v >= 0) obj["freeMemory"] = static_cast<double>(v);
    return dumpInto(obj, text);
}

std::string& getHardWareInfo(std::string& text) {
    nlohmann::json obj = nlohmann::json::object();
    auto put = [&obj](const char* key, const std::optional<std::string>& v) {
        if (v) obj[key] = *v;
    };
    put("deviceName", TyxMacDeviceInfo::deviceName());
    put("systemOSName", TyxMacDeviceInfo::sysOSName());
    put("systemVersion", TyxMacDeviceInfo::sysOSVersion());
    put("sysModelID", TyxMacDeviceInfo::sysModelID());
    put("sysUserName", TyxMacDeviceInfo::sysUserName());
    put("sysFullUserName", TyxMacDeviceInfo::sysFullUserName());
    return dumpInto(obj, text);
}

std::string& getCpuInfo(std::string& text) {
    nlohmann::json obj = nlohmann::json::object();
    if (auto name = TyxMacDeviceInfo::sysProcessorName()) obj["sysProcessorName"] = *name;
    // Always written, 0 when the speed is unknown.
    obj["sysProcessorSpeed"] = static_cast<double>(TyxMacDeviceInfo::sysProcessorSpeed());
    if (auto count = TyxMacDeviceInfo::sysProcessorCount()) obj["sysProcessorCount"] = *count;
    return dumpInto(obj, text);
}

std::string& getDiskInfo(std::string& text) {
    nlohmann::json obj = nlohmann::json::object();
    if (auto v = TyxMacDeviceInfo::sysDiskFullSpace()) obj["diskSpace"] = *v;
    if (auto v = TyxMacDeviceInfo::sysDiskFreeSpace()) obj["freeDiskSpace"] = *v;
    return dumpInto(obj, text);
}

std::string& getDeviceInfo(std::string& text) {
    const std::string name = TyxMacDeviceInfo::deviceName().value_or("");
    const std::string version = TyxMacDeviceInfo::sysOSVersion().value_or("");
    const auto disk = TyxMacDeviceInfo::sysDiskFreeSpace();
    char memory[64];
    std::snprintf(memory, sizeof memory, "%.2f", static_cast<double>(TyxMacDeviceInfo::sysPhysicalMemory()));
    // "name,version,memoryGB,diskGB", for example "host,22.04 (6.5.0),16.71GB,250GB". An unknown
    // disk leaves nothing before its "GB".
    text = name + "," + version + "," + memory + "GB," + (disk ? std::to_string(*disk) : std::string()) + "GB";
    return text;
}

std::string& getDetailDeviceInfo(std::string& text) {
    std::string cpu, memory, hardware, disk;
    getCpuInfo(cpu);
    getMemoryInfo(memory);
    getHardWareInfo(hardware);
    getDiskInfo(disk);
    // The four JSON texts are joined back to back with nothing between them.
    text = cpu + memory + hardware + disk;
    return text;
}

int getDeviceCapacity() { return 4; }

namespace {
// The one monitor object shared by every CAppleUserData; created on first use.
class TyxAppleUserInfoObj {
public:
    static TyxAppleUserInfoObj& shareInstance() {
        // A function-local static, so its construction is thread-safe and happens once, on first
        // use.
        static TyxAppleUserInfoObj instance;
        return instance;
    }
    void startMonitorNetwork() {}
    void stopMonitorNetwork() {}
    void startMonitorAppNotification() {}
    void stopMonitorAppNotification() {}
};
}  // namespace

// Each CAppleUserData forwards to the one shared object, so start and stop calls from all
// instances reach the same monitor.
void CAppleUserData::startMonitorNetwork() { TyxAppleUserInfoObj::shareInstance().startMonitorNetwork(); }
void CAppleUserData::stopMonitorNetwork() { TyxAppleUserInfoObj::shareInstance().stopMonitorNetwork(); }
void CAppleUserData::startMonitorAppNotification() {
    TyxAppleUserInfoObj::shareInstance().startMonitorAppNotification();
}
void CAppleUserData::stopMonitorAppNotification() {
    TyxAppleUserInfoObj::shareInstance().stopMonitorAppNotification();
}

}  // namespace appleDev
}  // namespace tyx
