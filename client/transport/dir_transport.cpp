/*
 * Sends and receives messages as files in a directory shared with the server. Send writes each
 * message under its "@" name and renames it to its "_" name without replacing anything. Scan adds
 * matching "_" names to a sorted list, Poll repeats Scan until the list is non-empty or the wait
 * ends, and Open reads, deletes and deciphers the smallest listed name. Close deletes this
 * client's unrenamed "@" files and every unread listed message.
 */
#include "client/transport/dir_transport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "client/wire/packet.h"
#include "engine/base/byte_order.h"

namespace nxc {
namespace {

// Each open or rename that fails with a passing error is tried up to 20 times, 5 ms apart.
constexpr int kRetries = 20;
constexpr auto kRetrySleep = std::chrono::milliseconds(5);

// These errors are treated as a file briefly held by someone else, not as a lasting failure.
bool Retryable(int err) { return err == EBUSY || err == EAGAIN || err == ETXTBSY || err == EINTR; }

// Renames without replacing an existing file.
int RenameNoReplace(const char* from, const char* to) {
  // Where renameat2 or its flag is unsupported, link then unlink gives the same result: link fails
  // with EEXIST when the target exists, so nothing is ever replaced.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

// Loops until every byte is written, restarting after EINTR.
Status WriteFileBytes(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    // A write that returns 0 is reported as ENOSPC, since errno has no meaning then.
    if (w <= 0)
      return Status(kCommFailure, Format("Write error (Code %d)", w < 0 ? errno : ENOSPC));
    done += static_cast<size_t>(w);
  }
  return Status::Ok();
}

}  // namespace

DirTransport::DirTransport(std::string directory, uint32_t local_addr, size_t list_capacity,
                           Reporter report)
    : dir_(std::move(directory)),
      local_(local_addr),
      capacity_(list_capacity),
      report_(std::move(report)) {
  std::string own = EncodeAddress(local_addr);
  // The first filter accepts only names addressed to this client, so one filter slot is used from
  // the start and only 9 more fit under kMaxFilters.
  filters_.push_back([own](const MessageName& name) { return name.receiver == own; });
}

Status DirTransport::AddFilter(Filter filter) {
  if (filters_.size() >= kMaxFilters) {
    return Status(kCommFailure,
                  Format("Too many messages filters (%d)", static_cast<int>(kMaxFilters)));
  }
  filters_.push_back(std::move(filter));
  return Status::Ok();
}

Status DirTransport::Send(uint32_t receiver, std::span<const uint8_t> message,
                          const DesCipher* cipher) {
  std::vector<uint8_t> bytes;
  if (cipher) {
    PacketCounters counters;
    EncodePackets(message, counters, cipher, bytes);
  } else {
    bytes.assign(message.begin(), message.end());
  }
  for (int attempt = 0; attempt < 1000; ++attempt) {
    uint32_t seq = sequence_++;
    std::string temp = Path(MessageFileName(local_, seq, receiver, false));
    std::string done = Path(MessageFileName(local_, seq, receiver, true));
    // The number is skipped, not reused, so a leftover complete file is never overwritten.
    if (access(done.c_str(), F_OK) == 0) continue;  // a leftover holds this number
    // O_EXCL together with O_NOFOLLOW makes a file or link already at the "@" name fail with
    // EEXIST, and that number is skipped.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0)
      return Status(kCommFailure,
                    Format("Can't create file '%.200s' (Code %d)", temp.c_str(), errno));
    // Recorded so that Close can delete the file if the send never finishes.
    unsent_.insert(temp);
    // The mode given to open is cut down by the umask, so fchmod sets exactly 0660.
    fchmod(fd, 0660);
    Status s = WriteFileBytes(fd, bytes);
    close(fd);
    if (!s.ok()) {
      unlink(temp.c_str());
      unsent_.erase(temp);
      return s;
    }
    int rc = -1, err = 0;
    for (int i = 0; i < kRetries; ++i) {
      rc = RenameNoReplace(temp.c_str(), done.c_str());
      err = errno;
      if (rc == 0 || !Retryable(err)) break;
      std::this_thread::sleep_for(kRetrySleep);
    }
    // Someone else completed the same name meanwhile, so the next number is tried.
    if (rc != 0 && err == EEXIST) {
      unlink(temp.c_str());
      unsent_.erase(temp);
      continue;
    }
    if (rc != 0) {
      unlink(temp.c_str());
      unsent_.erase(temp);
      return Status(kCommFailure, Format("Error on rename '%.100s' to '%.100s' (Code %d)",
                                         temp.c_str(), done.c_str(), err));
    }
    unsent_.erase(temp);
    bytes_sent_ += bytes.size();
    return Status::Ok();
  }
  // Reached only after 1000 numbers that were all taken.
  return Status(kCommFailure, Format("Can't create file '%.200s' (Code %d)", dir_.c_str(), EEXIST));
}

Status DirTransport::Scan() {
  // An empty directory means the current one.
  std::string path = dir_.empty() ? "." : dir_;
  DIR* d = opendir(path.c_str());
  if (!d) {
    return Status(kCommFailure,
                  Format("Error on directory reading '%.200s' (Code %d)", path.c_str(), errno));
  }
  bool full_reported = false;
  while (dirent* e = readdir(d)) {
    auto name = ParseMessageName(e->d_name);
    // Names already listed are skipped, so repeated scans keep no duplicates.
    if (!name || list_.count(e->d_name)) continue;
    bool accepted = false;
    // A name is taken if any one filter accepts it.
    for (const Filter& f : filters_) {
      if (f(*name)) {
        accepted = true;
        break;
      }
    }
    if (!accepted) continue;
    // Beyond capacity the names are left on disk for a later scan, and the full list is reported
    // at most once per scan.
    if (list_.size() >= capacity_) {
      if (!full_reported && report_) {
        report_(Status(kCommFailure, Format("Message directory is full (%d items were used)",
                                            static_cast<int>(list_.size()))));
      }
      full_reported = true;
      continue;
    }
    list_.insert(e->d_name);
  }
  closedir(d);
  return Status::Ok();
}

Status DirTransport::Poll(int wait_ms, bool* ready) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    NXC_RETURN_IF_ERROR(Scan());
    *ready = !list_.empty();
    if (*ready || std::chrono::steady_clock::now() >= deadline) return Status::Ok();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Status DirTransport::Open(const CipherLookup& lookup, std::unique_ptr<InMessage>* out) {
  // The name leaves the list before it is opened, so a file that cannot be read is never tried
  // twice.
  while (!list_.empty()) {
    std::string name = *list_.begin();
    list_.erase(list_.begin());
    std::string path = Path(name);
    int fd = -1;
    for (int i = 0; i < kRetries; ++i) {
      // Non-blocking, so that a FIFO planted under a message name cannot stall
      // the reader; only regular files are read.
      fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (fd >= 0 || !Retryable(errno)) break;
      std::this_thread::sleep_for(kRetrySleep);
    }
    if (fd < 0 && errno == ENOENT) continue;  // taken away meanwhile
    // O_NOFOLLOW makes opening a symbolic link fail with ELOOP, and such a file is deleted without
    // a report.
    if (fd < 0 && errno == ELOOP) {
      unlink(path.c_str());  // a link is never a message
      continue;
    }
    if (fd < 0)
      return Status(kCommFailure,
                    Format("Can't open file '%.200s' (Code %d)", path.c_str(), errno));
    struct stat st {};
    // Anything other than a regular file up to kMaxFileSize, such as a FIFO, is deleted and
    // reported with EINVAL.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) > kMaxFileSize) {
      close(fd);
      unlink(path.c_str());
      if (report_) {
        report_(Status(kCommFailure,
                       Format("Can't open file '%.200s' (Code %d)", path.c_str(), EINVAL)));
      }
      continue;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t r = read(fd, bytes.data() + done, bytes.size() - done);
      if (r < 0 && errno == EINTR) continue;
      // A read that ends early leaves a shorter message, cut to the bytes read.
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
    close(fd);
    unlink(path.c_str());
    bytes.resize(done);
    bytes_received_ += done;
    // The cipher is chosen by the first three characters of the file name, and no cipher means the
    // bytes are taken as they are.
    const DesCipher* cipher = lookup(std::string_view(name).substr(0, 3));
    if (cipher) {
      std::vector<uint8_t> message;
      NXC_RETURN_IF_ERROR(DecodePacketMessage(bytes, cipher, &message));
      bytes.swap(message);
    }
    out->reset(new MemoryInMessage(std::move(bytes)));
    return Status::Ok();
  }
  return Status(kCommFailure, "No message is waiting");
}

Status DirTransport::SendBreak(uint32_t local_addr, uint32_t server_addr) {
  // Break message, 6 bytes: 1, "C", 7 (16-bit), the local address (16-bit).
  uint8_t msg[6] = {1, 'C', 0, 0, 0, 0};
  nx::StoreLe16(msg + 2, 7);
  nx::StoreLe16(msg + 4, static_cast<uint16_t>(local_addr));
  // The break goes to the address after the server's, without a cipher.
  return Send(server_addr + 1, msg, nullptr);
}

Status DirTransport::Close() {
  for (const std::string& temp : unsent_) unlink(temp.c_str());
  unsent_.clear();
  // Scans once more so that messages which arrived since the last scan and pass the filters are
  // deleted too.
  Scan().IgnoreError();
  for (const std::string& name : list_) unlink(Path(name).c_str());
  list_.clear();
  return Status::Ok();
}

Status DirTransport::Reopen() { return Close(); }

}  // namespace nxc
