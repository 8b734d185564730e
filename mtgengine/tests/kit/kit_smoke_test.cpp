// dravon_kit_smoke's trace of its scripted meeting, compared line by line with the stored one.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines(std::istream& in) {
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(KitSmoke, TheScriptedMeetingGivesTheStoredTrace) {
    // Standard error is thrown away by the shell, so only what the program writes to standard
    // output is compared with the stored trace.
    FILE* pipe = popen(DRAVON_KIT_SMOKE_BINARY " 2>/dev/null", "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    // Reads the whole output in blocks of up to 4096 bytes, appending exactly the byte count fread
    // returned, until fread returns 0 at the end of the stream.
    for (size_t got; (got = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) text.append(buffer, got);
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0);
    std::istringstream actual(text);
    std::ifstream expectedFile(KIT_SMOKE_EXPECTED);
    ASSERT_TRUE(expectedFile.good()) << KIT_SMOKE_EXPECTED;
    const auto got = lines(actual);
    const auto want = lines(expectedFile);
    // Runs to the longer of the two lists, so an extra or missing line shows up as "<missing>" on
    // the shorter side; the ASSERT stops at the first difference.
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        const std::string g = i < got.size() ? got[i] : "<missing>";
        const std::string w = i < want.size() ? want[i] : "<missing>";
        ASSERT_EQ(g, w) << "first difference at line " << i + 1;
    }
}

}  // namespace
