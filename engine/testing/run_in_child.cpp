/*
 * Forks child processes for tests and turns their wait statuses into ChildResult. RunInChild and
 * RunChildrenAtOnce run a body in each child and poll it against a deadline, killing it when time
 * runs out. BackgroundChild keeps a child alive after a setup step, learns of its readiness
 * through a pipe, and kills and reaps it in Kill or the destructor. Stdio is flushed before every
 * fork so that buffered output is not written twice.
 */
#include "engine/testing/run_in_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace nx::testing {
namespace {

ChildResult FromStatus(int status) {
  ChildResult r;
  // A status that is neither an exit nor a signal leaves every field at its default.
  if (WIFEXITED(status)) {
    r.exited = true;
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signaled = true;
    r.signal = WTERMSIG(status);
  }
  return r;
}

int64_t NowMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for pid at most timeout_ms; kills it when the time runs out.
ChildResult WaitFor(pid_t pid, int timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child runs; the loop then sleeps 2 ms between polls.
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return FromStatus(status);
    // A wait error other than EINTR gives the default result, with neither exited nor signaled
    // set.
    if (got < 0 && errno != EINTR) return ChildResult{};
    if (NowMs() >= deadline) {
      ::kill(pid, SIGKILL);
      // The blocking wait after SIGKILL reaps the child, so no zombie is left and the status shows
      // the signal.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ChildResult r = FromStatus(status);
      r.timed_out = true;
      return r;
    }
    ::usleep(2000);
  }
}

int RunBody(const std::function<int()>& body) {
  try {
    return body();
  } catch (...) {
    return 250;
  }
}

}  // namespace

ChildResult RunInChild(const std::function<int()>& body, int timeout_ms) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return ChildResult{};
  // _exit runs no atexit handlers and no gtest teardown in the child.
  if (pid == 0) ::_exit(RunBody(body));
  return WaitFor(pid, timeout_ms);
}

std::vector<ChildResult> RunChildrenAtOnce(int count, const std::function<int(int)>& body,
                                           int timeout_ms) {
  std::vector<ChildResult> results(static_cast<size_t>(count));
  int go[2];
  // Without the pipe no child is forked and every result keeps its defaults.
  if (::pipe2(go, O_CLOEXEC) != 0) return results;
  std::fflush(nullptr);
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      char c = 0;
      // The start signal: the parent closes the pipe once every child exists.
      while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(RunBody([&] { return body(i); }));
    }
    pids.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  const int64_t deadline = NowMs() + timeout_ms;
  for (size_t i = 0; i < pids.size(); ++i) {
    // A failed fork leaves pid -1, and that result keeps its defaults.
    if (pids[i] < 0) continue;
    int64_t left = deadline - NowMs();
    // The deadline is shared: with 10000 ms and a first child that takes 9000, the second gets
    // about 1000. Past the deadline it gets 0 and is killed if still running.
    results[i] = WaitFor(pids[i], left > 0 ? static_cast<int>(left) : 0);
  }
  return results;
}

BackgroundChild::BackgroundChild(const std::function<int()>& setup, int timeout_ms) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  if (pid_ == 0) {
    ::close(fds[0]);
    int rc = RunBody(setup);
    // A nonzero setup exits without writing, so the parent reads EOF and ready stays false.
    if (rc != 0) ::_exit(rc);
    char ok = 'R';
    if (::write(fds[1], &ok, 1) != 1) ::_exit(251);
    // Also leave when the parent dies without killing us.
    for (;;) {
      // Exits once the child has been reparented to pid 1.
      if (::getppid() == 1) ::_exit(0);
      ::usleep(50000);
    }
  }
  ::close(fds[1]);
  struct pollfd p = {fds[0], POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  char c = 0;
  // Ready only when poll saw data within the timeout and the byte read is 'R'. A timeout gives n
  // == 0.
  ready_ = n == 1 && ::read(fds[0], &c, 1) == 1 && c == 'R';
  ::close(fds[0]);
}

BackgroundChild::~BackgroundChild() { Kill(); }

ChildResult BackgroundChild::Kill() {
  // Covers a fork that never happened and an earlier Kill, so the destructor after Kill does
  // nothing.
  if (pid_ <= 0) return ChildResult{};
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  ready_ = false;
  return FromStatus(status);
}

}  // namespace nx::testing
