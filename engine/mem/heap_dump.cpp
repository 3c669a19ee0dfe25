// Heap diagnostics: the dump files written on a corruption or a failed
// allocation (only with NXHEAPDUMP=1), and the block listing of
// NXPRINTNORVEXHEAP. Addresses print as 16 upper-case hexadecimal digits in
// the dump report (the pointer width of this platform) and in the C "%p" form
// in the listing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/base/byte_order.h"
#include "engine/mem/heap.h"

namespace nx {
namespace {

// Only the exact value "1" switches dumping on; unset, empty, "0" or any other text leaves it off.
bool DumpEnabled() {
  const char* v = std::getenv("NXHEAPDUMP");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// Opens |path| for writing as a private regular file of ours (mode 0600),
// never through a symbolic link. |append| keeps what is there.
int OpenPrivate(const std::string& path, bool append) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  // A non-append open first tries O_EXCL so that a new file is created with mode 0600. If the name
  // exists, the next line reopens it without O_EXCL, and O_TRUNC empties it. O_NOFOLLOW refuses a
  // symbolic link as the last path component.
  int fd = open(path.c_str(), flags | (append ? 0 : O_EXCL), 0600);
  if (fd < 0 && !append && errno == EEXIST) fd = open(path.c_str(), flags, 0600);
  if (fd < 0) return -1;
  struct stat st;
  // Anything but a regular file owned by the effective user is closed and refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  // open leaves an existing file's mode as it was, so the mode is narrowed to 0600 here.
  if ((st.st_mode & 07777) != 0600) fchmod(fd, 0600);
  return fd;
}

// Loops because write may take fewer bytes than asked. EINTR retries, while an error or a zero
// count gives false.
bool WriteAll(int fd, const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteFile(const std::string& path, const void* data, size_t len) {
  int fd = OpenPrivate(path, false);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data, len);
  // A failed close also counts as failure.
  return close(fd) == 0 && ok;
}

std::string Addr(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(p));
  return buf;
}

template <typename... Args>
void Appendf(std::string& out, const char* fmt, Args... args) {
  char buf[256];
  // snprintf gives the length it wanted, so text over 255 characters is cut to what fit in the
  // buffer. A negative result appends nothing.
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

std::string DefaultDumpDir() {
  const char* t = std::getenv("TMPDIR");
  return (t != nullptr && *t != '\0') ? t : "/tmp";
}

}  // namespace

std::string Heap::DumpIfEnabled(uint32_t request) const {
  std::lock_guard<std::mutex> lock(mu_);
  return DumpLocked(request);
}

// Lets the dump read free blocks' insides (see heap_poison.h) while it lives.
class Heap::ReadableRegion {
 public:
  // Unpoisons the whole region when built and re-poisons the free blocks when destroyed.
  explicit ReadableRegion(const Heap& heap) : heap_(heap) { heap_.UnpoisonRegion(); }
  ~ReadableRegion() { heap_.RepoisonFreeBlocks(); }
  ReadableRegion(const ReadableRegion&) = delete;
  ReadableRegion& operator=(const ReadableRegion&) = delete;

 private:
  const Heap& heap_;
};

std::string Heap::DumpLocked(uint32_t request) const {
  // Returns before touching anything when dumping is off, so a failing heap normally writes no
  // files.
  if (!DumpEnabled()) return "";
  ReadableRegion readable(*this);
  std::string dir = dump_dir_.empty() ? DefaultDumpDir() : dump_dir_;
  if (dir.back() != '/') dir += '/';
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char bin_name[32], txt_name[32];
  // Names are month, day, hour and minute as two digits each, then the seconds after "._" (region
  // bytes) or ".^" (report). For example, 14:05:09 on 3 March gives 03031405._09 and 03031405.^09.
  std::snprintf(bin_name, sizeof bin_name, "%02u%02u%02u%02u._%02u", unsigned(tm.tm_mon + 1) % 100,
                unsigned(tm.tm_mday) % 100, unsigned(tm.tm_hour) % 100, unsigned(tm.tm_min) % 100,
                unsigned(tm.tm_sec) % 100);
  std::snprintf(txt_name, sizeof txt_name, "%02u%02u%02u%02u.^%02u", unsigned(tm.tm_mon + 1) % 100,
                unsigned(tm.tm_mday) % 100, unsigned(tm.tm_hour) % 100, unsigned(tm.tm_min) % 100,
                unsigned(tm.tm_sec) % 100);
  const std::string bin_path = dir + bin_name;
  const std::string txt_path = dir + txt_name;

  // The header may itself be damaged: never read past the region.
  uint32_t top = Top();
  // A top outside [kFirstBlock, region_size_] is treated as damaged, and the whole region is
  // dumped instead.
  uint32_t limit = (top <= region_size_ && top >= kFirstBlock) ? top : region_size_;
  if (!WriteFile(bin_path, base_, limit)) return "";

  std::string r;
  Appendf(r, "Heap located at %s dumped in '%s'\n", Addr(base_).c_str(), bin_path.c_str());
  if (request == 0) {
    r += "Reason: corruption\n";
  } else {
    Appendf(r, "Reason: Alloc request for %u bytes was failed\n", request);
  }
  uint32_t first_free = FirstFree();
  r += "Heap header:\n";
  Appendf(r, "\tOS Pool     %s\n", Addr(base_).c_str());
  Appendf(r, "\tFirst block %s\n", Addr(base_ + HeaderField(kHdrFirstBlock)).c_str());
  // A first-free offset of 0, or one beyond the region, prints as a null address rather than as a
  // pointer outside the heap.
  Appendf(r, "\tFirst free  %s\n",
          Addr(first_free == 0 || first_free >= region_size_ ? nullptr : base_ + first_free)
              .c_str());
  Appendf(r, "\tHeap top    %s\n", Addr(base_ + limit).c_str());
  Appendf(r, "\tHeap size   %u bytes\n", region_size_);
  r += "Heap Node(s):\n";
  // Walks the chain by block sizes alone and stops once no full header fits before limit.
  for (uint32_t b = kFirstBlock; b + kBlockHeaderSize <= limit;) {
    uint32_t size = BlockSize(b);
    Appendf(r, "%s  %8d  %s |", Addr(base_ + b).c_str(), static_cast<int>(size),
            InUse(b) ? "USED" : "free");
    uint32_t avail = limit - b - kBlockHeaderSize;
    // At most 16 data bytes per block, never past the block's stated end nor past limit.
    uint32_t n = std::min<uint32_t>({16u, size >= kBlockHeaderSize ? size - kBlockHeaderSize : 0,
                                     avail});
    for (uint32_t i = 0; i < n; ++i) Appendf(r, " %02X", base_[b + kBlockHeaderSize + i]);
    r += '\n';
    // The line is printed before the size is judged, so a damaged header such as size 12 still
    // shows. A size under 32, a size not a multiple of 8, or a size running past limit ends the
    // walk.
    if (size < kGranule || size % 8 != 0 || size > limit - b) break;  // the chain ends here
    b += size;
  }
  if (!WriteFile(txt_path, r.data(), r.size())) return "";
  return txt_path;
}

StatusOr<std::string> Heap::ListingForPrint() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!CheckLocked().ok()) return Corrupted();
  ReadableRegion readable(*this);
  std::string out;
  NX_RETURN_IF_ERROR(WalkLocked([&](const HeapBlockInfo& b) {
    Appendf(out, "%p  %8d  %s  |", b.header, static_cast<int>(b.size), b.in_use ? "USED" : "free");
    uint32_t n = std::min<uint32_t>(32u, b.data_size);
    for (uint32_t i = 0; i < n; ++i) Appendf(out, "%02X", b.data[i]);
    out += '\n';
  }));
  out += "===================\n\n";
  return out;
}

Status AppendHeapListing(const Heap& heap, const std::string& path) {
  // The listing is built before the file is opened, so a corrupt heap leaves the file untouched.
  NX_ASSIGN_OR_RETURN(std::string text, heap.ListingForPrint());
  int fd = OpenPrivate(path, true);
  if (fd < 0) return Status(Code::kIoError, "cannot open " + path);
  bool ok = WriteAll(fd, text.data(), text.size());
  if (close(fd) != 0) ok = false;
  return ok ? Status::Ok() : Status(Code::kIoError, "cannot write " + path);
}

}  // namespace nx
