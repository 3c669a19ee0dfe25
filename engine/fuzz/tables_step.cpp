/*
 * Unpacks a fuzz input into the table files of an empty database directory and runs the damage
 * campaign's probe on it. PackDatabase writes the same layout from a real database, which gives
 * the fuzzer its seeds. All inputs of a process share one scratch directory, so each input clears
 * it first.
 */
#include "engine/fuzz/fuzz_steps.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/campaign/damage.h"

namespace nx::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFiles[] = {"ta.nxb", "ta.ndt", "ta.ndn", "ta.ndr",
                                  "ta.nas", "ta.nlk", "net/NORVEX.TRT"};
constexpr size_t kFileKinds = sizeof kFiles / sizeof kFiles[0];

// One scratch directory per process, emptied before each input and removed
// at exit. The removal is registered once the name is made: a handler
// registered while it is still being made would run after the name is
// destroyed.
const std::string& Scratch() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/nxfuzzXXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    return templ;
  }();
  static const int removal = std::atexit([] {
    std::error_code ec;
    fs::remove_all(dir, ec);
  });
  (void)removal;
  return dir;
}

}  // namespace

std::string FuzzTablesProblem(std::span<const uint8_t> input) {
  const std::string dir = Scratch() + "/db";
  std::error_code ec;
  fs::remove_all(dir, ec);
  // The net subdirectory must exist for the transaction file kind to be written.
  fs::create_directories(dir + "/net");
  size_t at = 0;
  // A record needs its full 3-byte head, so 1 or 2 trailing bytes are ignored. A later record of
  // the same kind truncates and replaces the earlier file.
  while (at + 3 <= input.size()) {
    const size_t kind = input[at] % kFileKinds;
    // E.g. the head bytes 2, 0x10, 0x01 name ta.ndn with length 272; with only 5 bytes left, the
    // next line cuts that length to 5.
    size_t length = input[at + 1] | static_cast<size_t>(input[at + 2]) << 8;
    at += 3;
    length = std::min(length, input.size() - at);
    std::ofstream out(dir + "/" + kFiles[kind], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data() + at), static_cast<std::streamsize>(length));
    at += length;
  }
  const std::vector<std::string> findings = nx::campaign::ProbeDatabase(dir, false);
  // Only the first finding is reported.
  return findings.empty() ? std::string() : findings.front();
}

Bytes PackDatabase(const std::string& dir) {
  Bytes out;
  for (size_t k = 0; k < kFileKinds; ++k) {
    std::ifstream in(dir + "/" + kFiles[k], std::ios::binary);
    if (!in) continue;
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is cut to 65,535 bytes so that its length fits the two length bytes.
    b.resize(std::min<size_t>(b.size(), 0xFFFF));
    out.push_back(static_cast<uint8_t>(k));
    out.push_back(static_cast<uint8_t>(b.size()));
    out.push_back(static_cast<uint8_t>(b.size() >> 8));
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

}  // namespace nx::fuzz
