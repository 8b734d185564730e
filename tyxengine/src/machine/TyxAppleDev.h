// Facts about the machine: its device identifier, processor, memory, disk and system, as JSON texts for the
// engine's log, and the machine's capacity level.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tyx {

// Machine facts read from the running Linux system. A fact that cannot be read is empty.
class TyxMacDeviceInfo {
public:
    static std::optional<std::string> deviceName();       // host name
    static std::optional<std::string> sysUserName();      // login name
    static std::optional<std::string> sysFullUserName();  // the account's full name
    static std::optional<std::string> sysOSName();        // the system's pretty name
    static std::optional<std::string> sysOSVersion();     // version id and kernel release
    static std::optional<std::string> sysModelID();       // hardware model
    static std::optional<std::string> sysProcessorName();
    static float sysProcessorSpeed();                     // GHz; 0 when unknown
    static std::optional<int> sysProcessorCount();        // physical cores
    static std::optional<uint64_t> sysDiskFullSpace();    // whole GB of the home folder's file system
    static std::optional<uint64_t> sysDiskFreeSpace();
    static float sysPhysicalMemory();                     // GB; -1 when unknown
    static float sysFreeMemory();                         // GB available; -1 when unknown
};

// The stable identifier of this machine, derived from the system's machine id.
class TyxAppleDevice {
public:
    static std::optional<std::string> hardwareUUID2();
    // The application's configuration folder: "$XDG_CONFIG_HOME/brelinmac", else "$HOME/.config/brelinmac";
    // empty without either.
    static std::string configFolder();
    // The random device id kept in "<folder>/device-id" (private to the user), made on first use; a file
    // that holds no device id is replaced. A folder that cannot be written gives a fresh id that is not kept.
    static std::string storedDeviceUuid(const std::string& folder);
};

// ---- parsing helpers (pure, for the facts above) ----

// Shortens a processor brand text: "Intel(R) Core(TM) i7-8850H CPU @ 2.60GHz" gives "Intel Core i7".
std::string TyxShortenProcessorName(const std::string& brand);

// A UUID-shaped text (8-4-4-4-12 upper-case hexadecimal digits) derived from the machine id by a keyed
// hash, so the machine id itself never leaves the machine. Empty for an empty or malformed id.
std::string TyxDeviceUuidFromMachineId(const std::string& machineId);

struct TyxCpuFacts {
    std::string brand;     // first "model name"
    float ghz = 0;         // first "cpu MHz" / 1000
    int physicalCores = 0; // distinct (physical id, core id) pairs; else "cpu cores"; else processors
};
TyxCpuFacts TyxParseCpuInfo(const std::string& text);

struct TyxMemFacts {
    std::optional<uint64_t> totalBytes;      // MemTotal
    std::optional<uint64_t> availableBytes;  // MemAvailable, else MemFree + Buffers + Cached
};
TyxMemFacts TyxParseMemInfo(const std::string& text);

// KEY=value lines of an os-release file, quotes removed.
std::map<std::string, std::string> TyxParseOsRelease(const std::string& text);

namespace appleDev {

// "mac-" followed by the machine's UUID-shaped identifier.
std::string& getDeviceId(std::string& id);
// Leaves the text unchanged.
std::string& getTempDir(std::string& dir);
std::string& getMemoryInfo(std::string& text);
std::string& getHardWareInfo(std::string& text);
std::string& getCpuInfo(std::string& text);
std::string& getDiskInfo(std::string& text);
// "name,version,x.xxGB,yGB": device name, system version, physical memory, free disk space.
std::string& getDeviceInfo(std::string& text);
// The CPU, memory, hardware and disk JSON texts joined.
std::string& getDetailDeviceInfo(std::string& text);
// The machine's capacity level: always 4 (the engine then allows video up to 1080p).
int getDeviceCapacity();

// Process-wide network-change and application-state monitors. They observe nothing at present.
class CAppleUserData {
public:
    CAppleUserData() = default;
    ~CAppleUserData() = default;
    void startMonitorNetwork();
    void stopMonitorNetwork();
    void startMonitorAppNotification();
    void stopMonitorAppNotification();
    void startMonitorAudioRouting() {}
    void stopMonitorAudioRouting() {}
};

}  // namespace appleDev
}  // namespace tyx
