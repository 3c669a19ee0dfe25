#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/campaign/campaign.h"
#include "engine/fuzz/fuzz_steps.h"
#include "nxcore.h"

namespace nx::fuzz {
namespace {

namespace fs = std::filesystem;

// Inputs beyond this are cut: every import stays fast.
constexpr size_t kMaxDbaseInput = 64 << 10;

TNxElement Field(const char* name, uint8_t type, uint16_t width) {
  TNxElement e;
  std::memset(&e, 0, sizeof e);
  e.Width = width;
  e.Type = type;
  e.Flags = 0x80;  // NULL allowed
  std::strncpy(e.Name, name, sizeof e.Name - 1);
  return e;
}

// The target of every import: text, whole and fractional numbers, a date
// and a one-character field (where a logical lands).
std::vector<TNxElement> TargetFields() {
  return {Field("NAME", 0, 12), Field("QTY", 7, 0), Field("PRICE", 11, 0),
          Field("BORN", 5, 0), Field("OK", 0, 1)};
}

// A fresh target table; its handle is closed again.
std::string MakeTarget(const std::string& base) {
  std::vector<TNxElement> fields = TargetFields();
  int16_t h = -1;
  const int32_t rc = NXTABLECREATE(base.c_str(), fields.data(),
                                   static_cast<int16_t>(fields.size()), "", "", "", 0, &h);
  if (rc != 0) return "NXTABLECREATE gives " + std::to_string(rc);
  NXTABLECLOSE(h);
  return {};
}

// Records the table holds in every part (constant, added, modified, deleted).
int64_t RecordCount(const std::string& base) {
  int16_t h = -1;
  if (NXTABLEOPEN(base.c_str(), "", "", 0, &h) != 0) return -1;
  uint32_t state[4] = {};
  const int32_t rc = NXTABLESTATE(h, state);
  NXTABLECLOSE(h);
  if (rc != 0) return -1;
  return int64_t{state[0]} + state[1] + state[2] + state[3];
}

std::string ImportChecks(const std::string& dir, const std::string& file) {
  for (int16_t load : {0, 1}) {
    const std::string base = dir + (load ? "/loaded" : "/logged");
    if (std::string p = MakeTarget(base); !p.empty()) return p;
    const int32_t rc = NXIMPORT(IMP_DBASE, base.c_str(), "", "", 0, file.c_str(), nullptr,
                                nullptr, 1, load);
    // A file rejected as malformed adds nothing.
    if (rc == -1 && RecordCount(base) != 0)
      return "NXIMPORT (load " + std::to_string(load) + ") gave -1 but added records";
  }
  // Any code will do; the header is only read and checked.
  const std::string title = dir + "/title";
  for (int16_t charset : {0, 1}) NXIMPORTTITLE(file.c_str(), title.c_str(), "", "", "", charset);
  return {};
}

}  // namespace

std::string FuzzDbaseProblem(std::span<const uint8_t> input) {
  // A scratch directory of its own per input, removed before returning.
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/nxdbfXXXXXX";
  if (::mkdtemp(root.data()) == nullptr) return "mkdtemp failed";
  const std::string file = root + "/IN.DBF";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()),
              static_cast<std::streamsize>(std::min(input.size(), kMaxDbaseInput)));
  }
  std::string problem;
  const int init = nx::campaign::StartRunContext(root);
  if (init != 0) {
    problem = "NXINIT gives " + std::to_string(init);
  } else {
    problem = ImportChecks(root, file);
    const int32_t shut = NXSHUT();
    if (problem.empty() && shut != 0) problem = "NXSHUT gives " + std::to_string(shut);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return problem;
}

}  // namespace nx::fuzz
