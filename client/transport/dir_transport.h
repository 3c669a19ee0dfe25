#pragma once
// The message directory channel: every message is a file in a directory shared
// with the server (names in client/wire/names.h). A message is written to its
// "@" name, created exclusively, without following links, mode 0660, and
// renamed without replacing to its "_" name once complete, so that readers,
// who look only at "_" names, never see half a message. Incoming messages are
// found by scanning for "???_*.*" names, offered to the message filters and
// kept in a name-sorted message list; a message file is deleted once read.
// A file to or from a server with which the thread has a session holds the
// message as packets (numbered from 0 in each file, enciphered); otherwise it
// holds the message's bytes as they are.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client/transport/transport.h"
#include "client/wire/names.h"

namespace nxc {

class DirTransport : public Transport {
 public:
  using Filter = std::function<bool(const MessageName&)>;
  using Reporter = std::function<void(const Status&)>;
  static constexpr size_t kMaxFilters = 10;

  // `directory` ends with "/" or is empty (the current directory). `report`
  // receives the texts of failures the scan survives (a full message list).
  DirTransport(std::string directory, uint32_t local_addr, size_t list_capacity, Reporter report);

  // Registers a message filter; -20001 "Too many messages filters (%d)" beyond 10.
  Status AddFilter(Filter filter);

  Status Send(uint32_t receiver, std::span<const uint8_t> message,
              const DesCipher* cipher) override;
  Status Poll(int wait_ms, bool* ready) override;
  Status Open(const CipherLookup& lookup, std::unique_ptr<InMessage>* out) override;
  Status SendBreak(uint32_t local_addr, uint32_t server_addr) override;
  Status Close() override;
  Status Reopen() override;

  const std::string& directory() const { return dir_; }
  // Largest message file accepted.
  static constexpr size_t kMaxFileSize = size_t{64} << 20;

 private:
  Status Scan();
  std::string Path(const std::string& name) const { return (dir_.empty() ? "./" : dir_) + name; }

  std::string dir_;
  uint32_t local_;
  uint32_t sequence_ = 0;
  size_t capacity_;
  Reporter report_;
  std::vector<Filter> filters_;
  std::set<std::string> list_;
  std::set<std::string> unsent_;  // "@" files of this client not yet renamed
};

}  // namespace nxc
