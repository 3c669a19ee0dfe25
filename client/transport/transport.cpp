/*
 * Adds two helpers to InMessage that are built only on its virtual Read: ReadFull loops until `n`
 * bytes have arrived or the message ends, and Drain reads and discards the rest through a stack
 * buffer with a size cap. MemoryInMessage serves Read from a byte vector it owns.
 */
#include "client/transport/transport.h"

#include <algorithm>
#include <cstring>

namespace nxc {

Status InMessage::ReadFull(uint8_t* buf, size_t n, size_t* got) {
  *got = 0;
  while (*got < n) {
    size_t step = 0;
    NXC_RETURN_IF_ERROR(Read(buf + *got, n - *got, &step));
    // A zero step means the message has ended, so *got can stay below n and the call still
    // succeeds.
    if (step == 0) break;
    *got += step;
  }
  return Status::Ok();
}

Status InMessage::Drain(size_t limit) {
  uint8_t scratch[1024];
  size_t total = 0;
  for (;;) {
    size_t got = 0;
    NXC_RETURN_IF_ERROR(Read(scratch, sizeof scratch, &got));
    if (got == 0) return Status::Ok();
    total += got;
    // The cap is checked after each read, so up to 1,023 bytes past `limit` may be consumed before
    // the failure.
    if (total > limit) return Status(kCommFailure, "Message too long");
  }
}

Status MemoryInMessage::Read(uint8_t* buf, size_t n, size_t* got) {
  *got = std::min(n, bytes_.size() - pos_);
  if (*got > 0) std::memcpy(buf, bytes_.data() + pos_, *got);
  pos_ += *got;
  return Status::Ok();
}

}  // namespace nxc
