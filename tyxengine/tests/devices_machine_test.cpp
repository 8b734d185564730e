/*
 * Checks the machine-description helpers against fixed inputs and against the live host. The
 * fixed-input cases cover processor-name shortening, a device UUID derived from a machine id, and
 * parsing of cpuinfo, meminfo and os-release text, so their results can be compared exactly. The
 * other cases read the real machine: the JSON texts of the apple-device layer and the device id
 * kept in a file under the configuration folder. These compare keys, shapes and stability rather
 * than values. The stored-id test points XDG_CONFIG_HOME elsewhere for one check and puts the
 * earlier value back at its end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "machine/TyxAppleDev.h"

using namespace tyx;

// Each pair is an input brand string and the shortened name expected; both the empty input and the
// bare "CPU" input expect an empty result.
TEST(TyxMachine, ShortensProcessorNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"Intel(R) Core(TM) i7-8850H CPU @ 2.60GHz", "Intel Core i7"},
        {"Intel(R) Xeon(R) Gold 6130", "Intel Xeon Gold"},  // no "CPU": every qualifying part
        {"AMD Ryzen 7 5800X 8-Core Processor", "AMD Ryzen Core Processor"},
        {"", ""},
        {"CPU", ""},
    };
    // Streaming the input into the failure message names the case that broke, since one test runs
    // all of them.
    for (auto [in, out] : cases) EXPECT_EQ(TyxShortenProcessorName(in), out) << in;
}

// The id is 32 hex digits; a trailing newline, as when the id is read straight from a file, must
// not change the result.
TEST(TyxMachine, DeviceUuidIsStableKeyedAndShaped) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    const std::string a = TyxDeviceUuidFromMachineId(id + "\n");
    // 36 characters is the 8-4-4-4-12 UUID layout: 32 hex digits plus four dashes.
    EXPECT_EQ(a.size(), 36u);
    EXPECT_EQ(a, TyxDeviceUuidFromMachineId(id));
    // HMAC-SHA-256 of the id under the engine's fixed key, its first 16 bytes as a UUID.
    EXPECT_EQ(a, "84C1BAE0-D6C6-1626-7306-E627F758DA6B");
    // Index 8 and index 23 are the first and the last dash of that layout.
    EXPECT_EQ(a[8], '-');
    EXPECT_EQ(a[23], '-');
    EXPECT_EQ(a.find("0123"), std::string::npos);  // the machine id itself does not show
    // Changing only the first digit of the id must give another UUID.
    EXPECT_NE(a, TyxDeviceUuidFromMachineId("1123456789abcdef0123456789abcdef"));
    // An empty id, a too-short id and a 32-character id with a non-hex first character all expect
    // an empty string instead of a UUID.
    EXPECT_EQ(TyxDeviceUuidFromMachineId(""), "");
    EXPECT_EQ(TyxDeviceUuidFromMachineId("xyz"), "");
    EXPECT_EQ(TyxDeviceUuidFromMachineId("g123456789abcdef0123456789abcdef"), "");
}

// Three processor blocks: the first two share physical id 0 with core ids 0 and 1, and the third
// repeats core 0, so there are two distinct physical and core pairs, matching the 2 expected.
TEST(TyxMachine, ParsesCpuInfo) {
    const std::string text =
        "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7-8850H CPU @ 2.60GHz\ncpu MHz\t\t: 2600.000\n"
        "physical id\t: 0\ncore id\t\t: 0\ncpu cores\t: 2\n\n"
        "processor\t: 1\nmodel name\t: Intel(R) Core(TM) i7-8850H CPU @ 2.60GHz\ncpu MHz\t\t: 1200.000\n"
        "physical id\t: 0\ncore id\t\t: 1\n\n"
        "processor\t: 2\nphysical id\t: 0\ncore id\t\t: 0\n\n";
    TyxCpuFacts f = TyxParseCpuInfo(text);
    // The brand is the model name text as it stands, not shortened.
    EXPECT_EQ(f.brand, "Intel(R) Core(TM) i7-8850H CPU @ 2.60GHz");
    // 2600.000 MHz divided by 1000 gives the 2.6 expected; the 1200 of the second block is not the
    // value used.
    EXPECT_FLOAT_EQ(f.ghz, 2.6f);
    EXPECT_EQ(f.physicalCores, 2);
    // Without core ids: "cpu cores", then the processor count.
    EXPECT_EQ(TyxParseCpuInfo("processor: 0\ncpu cores: 4\nprocessor: 1\n").physicalCores, 4);
    EXPECT_EQ(TyxParseCpuInfo("processor: 0\nprocessor: 1\nprocessor: 2\n").physicalCores, 3);
    // A MHz value that is not a number leaves ghz at zero rather than failing the parse.
    EXPECT_EQ(TyxParseCpuInfo("garbage\ncpu MHz: fast\n").ghz, 0.0f);
}

TEST(TyxMachine, ParsesMemInfoAndOsRelease) {
    TyxMemFacts m = TyxParseMemInfo("MemTotal:       16000000 kB\nMemFree: 1000 kB\nMemAvailable:    8000000 kB\n");
    // meminfo values are in kB, so 16000000 kB is expected as 16000000 * 1024 bytes.
    EXPECT_EQ(m.totalBytes.value(), 16000000ull * 1024);
    EXPECT_EQ(m.availableBytes.value(), 8000000ull * 1024);
    // Without MemAvailable, the available figure is MemFree + Buffers + Cached: 1 + 2 + 3 = 6 kB.
    TyxMemFacts old = TyxParseMemInfo("MemTotal: 10 kB\nMemFree: 1 kB\nBuffers: 2 kB\nCached: 3 kB\n");
    EXPECT_EQ(old.availableBytes.value(), 6ull * 1024);
    // Text with no MemTotal line leaves the optional empty.
    EXPECT_FALSE(TyxParseMemInfo("nothing here").totalBytes.has_value());

    // Comment lines and a line without '=' are skipped, and double or single quotes around a value
    // are stripped.
    auto os = TyxParseOsRelease("# comment\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID='12'\nID=debian\nbad\n");
    EXPECT_EQ(os["PRETTY_NAME"], "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(os["VERSION_ID"], "12");
    EXPECT_EQ(os["ID"], "debian");
    EXPECT_EQ(os.count("bad"), 0u);
}

TEST(TyxMachine, JsonTextsCarryTheirKeys) {
    std::string cpu, mem, hw, disk;
    auto c = nlohmann::json::parse(appleDev::getCpuInfo(cpu));
    EXPECT_TRUE(c.contains("sysProcessorSpeed"));
    EXPECT_TRUE(c.contains("sysProcessorCount"));
    auto m = nlohmann::json::parse(appleDev::getMemoryInfo(mem));
    EXPECT_GT(m.at("totalMemory").get<double>(), 0.0);
    EXPECT_GE(m.at("freeMemory").get<double>(), 0.0);
    // The memory text must be one line with no newline in it.
    EXPECT_EQ(mem.find('\n'), std::string::npos);
    auto h = nlohmann::json::parse(appleDev::getHardWareInfo(hw));
    for (const char* key : {"deviceName", "systemOSName", "systemVersion", "sysModelID", "sysUserName"})
        EXPECT_TRUE(h.contains(key)) << key;
    auto d = nlohmann::json::parse(appleDev::getDiskInfo(disk));
    EXPECT_TRUE(d.at("diskSpace").is_number_unsigned());
    // Free disk space is expected never to exceed the total.
    EXPECT_LE(d.at("freeDiskSpace").get<uint64_t>(), d.at("diskSpace").get<uint64_t>());

    // The four objects in order (values such as free memory move between reads, so compare keys).
    std::string detail;
    appleDev::getDetailDeviceInfo(detail);
    std::vector<nlohmann::json> parts;
    size_t start = 0;
    // The detail text is the four objects written back to back, so the loop splits it at each
    // "}{": a slice ends at pos + 1, keeping the closing brace, and the next one starts at pos +
    // 1, at the opening brace.
    for (size_t pos; (pos = detail.find("}{", start)) != std::string::npos; start = pos + 1)
        parts.push_back(nlohmann::json::parse(detail.substr(start, pos + 1 - start)));
    // Whatever follows the last boundary is the fourth object.
    parts.push_back(nlohmann::json::parse(detail.substr(start)));
    ASSERT_EQ(parts.size(), 4u);
    const nlohmann::json singles[] = {c, m, h, d};
    for (size_t i = 0; i < 4; ++i) {
        // Equal key counts plus every single-call key being present means each part holds exactly
        // the keys of its single call.
        ASSERT_EQ(parts[i].size(), singles[i].size());
        for (auto& [key, value] : singles[i].items()) EXPECT_TRUE(parts[i].contains(key)) << key;
    }
}

// A machine without a machine id keeps a random device id of its own: the same on every start, never
// the bare "mac-" that all such machines would share.
TEST(TyxMachine, StoredDeviceIdIsMadeOnceKeptAndRepaired) {
    // mkdtemp replaces the six X characters in place, so tmpl then holds the path of the created
    // directory.
    std::string tmpl = ::testing::TempDir() + "/tyx_devid_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string folder = tmpl + "/config/brelinmac";  // made with its parents
    // The first call makes the id and writes it; the next call must read the same id back.
    const std::string first = TyxAppleDevice::storedDeviceUuid(folder);
    ASSERT_EQ(first.size(), 36u);
    EXPECT_EQ(first[8], '-');
    EXPECT_EQ(TyxAppleDevice::storedDeviceUuid(folder), first);
    struct stat st {};
    ASSERT_EQ(stat((folder + "/device-id").c_str(), &st), 0);
    // The id file must be readable and writable by its owner only (mode 0600).
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Another folder (another machine) gets another id.
    EXPECT_NE(TyxAppleDevice::storedDeviceUuid(tmpl + "/other"), first);
    // A damaged file is replaced by a new id, which is kept from then on.
    for (const char* damaged : {"", "not an id", "12345678-1234-1234-1234-1234567890ab"}) {
        // Each damaged content overwrites the file; the next call must give a 36-character id
        // other than the first one, and the call after it must give that same id again.
        std::ofstream(folder + "/device-id", std::ios::trunc) << damaged;
        const std::string fresh = TyxAppleDevice::storedDeviceUuid(folder);
        EXPECT_EQ(fresh.size(), 36u) << damaged;
        EXPECT_NE(fresh, first) << damaged;
        EXPECT_EQ(TyxAppleDevice::storedDeviceUuid(folder), fresh) << damaged;
    }
    // A folder that cannot be made still gives an id (not kept), and no folder at all too.
    EXPECT_EQ(TyxAppleDevice::storedDeviceUuid("/proc/tyx-no-such/brelinmac").size(), 36u);
    EXPECT_EQ(TyxAppleDevice::storedDeviceUuid("").size(), 36u);
    // Removes the temporary tree together with every device-id file written into it.
    std::filesystem::remove_all(tmpl);

    // The folder follows the configuration home.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // The value is copied before setenv runs, because the pointer that getenv returned may not
    // stay valid once the environment changes.
    const std::string saved = xdg ? xdg : "";
    setenv("XDG_CONFIG_HOME", "/tmp/tyx-config", 1);
    EXPECT_EQ(TyxAppleDevice::configFolder(), "/tmp/tyx-config/brelinmac");
    // Restores the earlier value, or unsets the variable when there was none, so later code sees
    // the original configuration home.
    if (xdg) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

TEST(TyxMachine, DeviceIdCapacityTempDirAndSummary) {
    std::string id;
    appleDev::getDeviceId(id);
    // rfind at position 0 only tests a prefix: the id must start with "mac-".
    EXPECT_EQ(id.rfind("mac-", 0), 0u);
    // 40 characters is "mac-" followed by a 36-character UUID.
    EXPECT_EQ(id.size(), 40u);
    std::string again;
    // getDeviceId also returns its output, and a second call must give the same id.
    EXPECT_EQ(appleDev::getDeviceId(again), id);
    EXPECT_EQ(appleDev::getDeviceCapacity(), 4);
    std::string dir;
    // The directory string is returned unchanged, both when empty and when set.
    EXPECT_EQ(appleDev::getTempDir(dir), "");
    dir = "/x";
    EXPECT_EQ(appleDev::getTempDir(dir), "/x");
    std::string summary;
    appleDev::getDeviceInfo(summary);
    // The summary must contain a "GB," part and end in "GB".
    EXPECT_NE(summary.find("GB,"), std::string::npos);
    EXPECT_EQ(summary.substr(summary.size() - 2), "GB");
    // The monitor start and stop calls are only required to return.
    appleDev::CAppleUserData monitors;
    monitors.startMonitorNetwork();
    monitors.startMonitorAppNotification();
    monitors.stopMonitorAppNotification();
    monitors.stopMonitorNetwork();
}
