#pragma once
// RunInChild: runs a function in a forked child process, for tests that need a
// second process (locks, claims) or that kill a process mid-work.
//
// The child runs body() and leaves with _exit(its result) (no atexit handlers,
// no gtest teardown in the child); an exception escaping body gives exit code
// 250. The parent waits for the child at most timeout_ms and kills it with
// SIGKILL when the time runs out (timed_out is then true).
//
// Forking a multithreaded test program is safe only when the child touches no
// lock another thread might hold: keep children small (file calls, locks).

#include <sys/types.h>

#include <functional>
#include <vector>

namespace nx::testing {

struct ChildResult {
  bool exited = false;  // ended by _exit/exit: exit_code holds its code
  int exit_code = -1;
  bool signaled = false;  // ended by a signal: signal holds it
  int signal = 0;
  bool timed_out = false;  // killed by RunInChild after the timeout
};

ChildResult RunInChild(const std::function<int()>& body, int timeout_ms = 10000);

// Runs body(0) .. body(count - 1) in |count| forked children that start their
// bodies at the same moment (each waits until all are forked), for races
// between processes. Gives each child's result, in order; a child still
// running after timeout_ms (counted for all together) is killed.
std::vector<ChildResult> RunChildrenAtOnce(int count, const std::function<int(int)>& body,
                                           int timeout_ms = 10000);

// A child that keeps running until the parent ends it, for "held by another
// process" tests. The child runs setup(); when setup gives 0 it reports ready
// through a pipe and then sleeps until killed; otherwise it exits with setup's
// result. The destructor kills (SIGKILL) and reaps the child.
class BackgroundChild {
 public:
  explicit BackgroundChild(const std::function<int()>& setup, int timeout_ms = 10000);
  ~BackgroundChild();
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;

  // True when setup succeeded and the child is waiting.
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  // Kills the child with SIGKILL and waits for it; gives its result.
  ChildResult Kill();

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace nx::testing
