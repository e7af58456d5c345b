#include "core/http/workers.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace zemvora::http {

struct Workers::State {
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable ended;  // a thread ended
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;  // running, busy or idle
  std::size_t idle = 0;     // waiting for a job
  std::size_t maxThreads;
  std::chrono::milliseconds idleTime;
  bool closing = false;

  State(std::size_t max, std::chrono::milliseconds idle) : maxThreads(max), idleTime(idle) {}
};

namespace {
thread_local bool onWorkerThread = false;
}  // namespace

void Workers::work(const std::shared_ptr<State>& s) {
  onWorkerThread = true;
  std::unique_lock<std::mutex> lock(s->lock);
  const auto end = [&] {
    --s->threads;
    s->ended.notify_all();
  };
  for (;;) {
    while (s->jobs.empty()) {
      if (s->closing) return end();
      ++s->idle;
      const bool woken = s->wake.wait_for(lock, s->idleTime) == std::cv_status::no_timeout;
      --s->idle;
      if (!woken && s->jobs.empty()) return end();
    }
    std::function<void()> job = std::move(s->jobs.front());
    s->jobs.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job that could not even hand back its result (no memory): the
      // worker goes on with the next.
    }
    job = nullptr;  // whatever the job holds goes before the next one starts
    lock.lock();
  }
}

Workers::Workers(std::size_t maxThreads, std::chrono::milliseconds idleTime)
    : state_(std::make_shared<State>(maxThreads == 0 ? 1 : maxThreads, idleTime)) {}

Workers::~Workers() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->lock);
    state_->closing = true;
    dropped.swap(state_->jobs);
  }
  state_->wake.notify_all();
}

void Workers::finish() {
  std::deque<std::function<void()>> dropped;
  std::unique_lock<std::mutex> lock(state_->lock);
  state_->closing = true;
  dropped.swap(state_->jobs);
  state_->wake.notify_all();
  // Called from a job, that job's own thread is still running.
  const std::size_t self = onWorkerThread ? 1 : 0;
  state_->ended.wait(lock, [&] { return state_->threads <= self; });
  lock.unlock();
  // What the dropped jobs hold goes here, with no worker left to race.
}

bool Workers::run(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(state_->lock);
  if (state_->closing) return false;
  state_->jobs.push_back(std::move(job));
  if (state_->idle >= state_->jobs.size()) {
    lock.unlock();
    state_->wake.notify_one();
    return true;
  }
  if (state_->threads >= state_->maxThreads) return true;  // waits for a free one
  ++state_->threads;
  try {
    std::thread([s = state_] { work(s); }).detach();
    return true;
  } catch (...) {
    // No thread now (the system is short of them): a running worker takes
    // the job later; with none running it cannot run at all.
    --state_->threads;
    if (state_->threads > 0) return true;
    state_->jobs.pop_back();
    return false;
  }
}

}  // namespace zemvora::http
