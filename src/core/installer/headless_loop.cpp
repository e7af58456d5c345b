/*
 * Runs queued tasks one by one, in the order they came, on the thread that calls runMessageLoop.
 */
#include "core/installer/headless_loop.hpp"

namespace zemvora {

void HeadlessLoop::runMessageLoop() {
  std::unique_lock<std::mutex> lock(lock_);
  while (!ended_) {
    wake_.wait(lock, [&] { return ended_ || !tasks_.empty(); });
    while (!ended_ && !tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // Released while the task runs, because a task may queue another one or end the loop, and
      // both take lock_.
      lock.unlock();
      task();
      lock.lock();
    }
  }
}

void HeadlessLoop::runOnWindowThread(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void HeadlessLoop::endMessageLoop() {
  // Called on the loop's own thread, from inside a task.
  std::lock_guard<std::mutex> lock(lock_);
  // Tasks still queued are never run.
  ended_ = true;
}

}  // namespace zemvora
