// Stand-alone driver for fuzz targets when libFuzzer is not available (gcc builds).
// Feeds the target the files named on the command line (a folder: every file in it), then pseudo-random and mutated inputs
// for a bounded time, so every build exercises the decoders a little.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Declared weak so a target without an initializer still links; its address is then null, which
// the check in main relies on.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int*, char***);

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  // Run time of the random phase. atof turns a non-number into 0, which skips that phase.
  double seconds = 5;
  std::vector<std::vector<uint8_t>> corpus;
  for (int i = 1; i < argc; ++i) {
    // A trailing "--seconds" with no value falls through and is read as a file name.
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
      continue;
    }
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // Only regular files directly in the folder are read, not those in subfolders. If the listing
    // fails, the iterator is empty and the folder adds nothing.
    if (std::filesystem::is_directory(argv[i], ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.emplace_back(argv[i]);
    }
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      // An unreadable file ends the run with exit 1 before any input reaches the target.
      if (!in) {
        std::fprintf(stderr, "fuzz replay: cannot read %s\n", file.c_str());
        return 1;
      }
      corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  for (auto& c : corpus) LLVMFuzzerTestOneInput(c.data(), c.size());
  // A fixed seed gives the same input sequence for the same seeds on every run; only how far it
  // gets depends on time.
  std::mt19937_64 rng(0x6272656c696eULL);
  std::vector<std::vector<uint8_t>> pool = corpus;
  // With no seeds the pool holds one empty input, so only the appending edits (cases 0 and 3) can
  // grow it at first.
  if (pool.empty()) pool.push_back({});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<uint8_t> input = pool[rng() % pool.size()];
    // Between 1 and 8 edits, each one of five: append a byte, overwrite a byte, erase a byte,
    // append 0 to 63 bytes, or flip one bit.
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 5) {
        case 0: input.push_back(static_cast<uint8_t>(rng())); break;
        case 1: if (!input.empty()) input[rng() % input.size()] = static_cast<uint8_t>(rng()); break;
        case 2: if (!input.empty()) input.erase(input.begin() + static_cast<long>(rng() % input.size())); break;
        case 3: { size_t n = rng() % 64; for (size_t k = 0; k < n; ++k) input.push_back(static_cast<uint8_t>(rng())); } break;
        default: if (!input.empty()) input[rng() % input.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      }
    }
    if (input.size() > 65536) input.resize(65536);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    // About one mutated input in sixteen joins the pool, up to 256 entries, so later runs build on
    // earlier mutations.
    if (pool.size() < 256 && (rng() % 16) == 0) pool.push_back(input);
    ++runs;
  }
  // The target's return values are not checked; a crash ends the process before this line is
  // printed.
  std::printf("fuzz replay: %zu seed inputs, %llu runs, 0 failed\n", corpus.size(),
              static_cast<unsigned long long>(runs));
  return 0;
}
