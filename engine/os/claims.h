#pragma once
// Machine-wide claims of context numbers.
//
// A context number (1..128) is claimed by an exclusive OFD lock on byte 0 of
// a claim file of its own, "nxctxNNN.clm" (NNN the number in three decimal
// digits) in a given directory (the net files directory). The claim lasts as
// long as the ContextClaim object, and ends by itself when the owning process
// dies, so a number whose claim is free has no live owner: a per-context file
// (own lock file, temporary file, transaction slot) counts as a leftover only
// then. Claim files are created on demand (mode 0666 less umask) and never
// deleted, so there is no create/delete race between users.
//
// Claims conflict between two ContextClaim objects of one process too (OFD
// locks), so two contexts of one process never share a number.
//
// Thread rules: functions are safe from any thread; a ContextClaim is owned by
// one thread at a time.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/os/file.h"
#include "engine/os/sys_error.h"

namespace nx::os {

inline constexpr int kFirstContextNumber = 1;
inline constexpr int kLastContextNumber = 128;

// The claim file's name for a number ("nxctx001.clm").
std::string ClaimFileName(int number);

class ContextClaim {
 public:
  ContextClaim() = default;
  ContextClaim(ContextClaim&&) noexcept = default;
  ContextClaim& operator=(ContextClaim&&) noexcept = default;
  ~ContextClaim() = default;  // closing the file releases the claim

  // 0 when nothing is held.
  int number() const { return number_; }
  bool held() const { return number_ != 0; }
  // Ends the claim now.
  void Release();

 private:
  friend OsResult<ContextClaim> ClaimContextNumber(std::string_view dir, int number);
  File file_;
  int number_ = 0;
};

// Claims one number. Outcomes: the claim; kSysLockViolation (33) when someone
// holds it; kSysInvalidParameter (87) for a number outside 1..128; 3 when dir
// is missing; another mapped code.
OsResult<ContextClaim> ClaimContextNumber(std::string_view dir, int number);

// Claims the first free number from first to last (within 1..128).
// Outcomes: the claim; kSysLockViolation (33) when every number is held
// (the caller gives -83 "Too many DBMS instances"); 3, 87, ...
OsResult<ContextClaim> ClaimFirstFreeNumber(std::string_view dir, int first = kFirstContextNumber,
                                            int last = kLastContextNumber);

// True when nobody holds the number's claim now (a missing claim file counts
// as free). The answer can change at once; a false "free" is impossible only
// for a live holder. Outcomes: the answer; 87; a mapped code.
OsResult<bool> IsContextNumberFree(std::string_view dir, int number);

}  // namespace nx::os
