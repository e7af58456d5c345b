// The threads that run handlers. A handler may block for a long time (it
// runs adb, discovery for tens of seconds), so the thread that does the
// connections' I/O hands such calls to a worker and serves other connections
// meanwhile. A pool of the same kind runs the provisioning tasks.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace zemvora::http {

class Workers {
 public:
  // At most `maxThreads` threads run at once; a thread with nothing to do
  // for `idleTime` ends.
  Workers(std::size_t maxThreads, std::chrono::milliseconds idleTime);
  // Threads still running a job end after it.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs `job` on a worker: an idle one, else a new one while fewer than the
  // maximum run, else the first to become free (jobs start in the order they
  // came). False when no worker runs and none could be started: the job is
  // dropped.
  bool run(std::function<void()> job);

  // Drops the jobs that have not started and waits for the running ones to
  // end; run() takes no more jobs after it.
  void finish();

 private:
  struct State;
  static void work(const std::shared_ptr<State>& s);  // a worker thread's loop
  std::shared_ptr<State> state_;
};

}  // namespace zemvora::http
