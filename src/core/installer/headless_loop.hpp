// The message loop of an installer without a window: it runs the tasks handed
// to it until it is ended, so that the server stays usable.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/installer/window_host.hpp"

namespace zemvora {

// A message loop without a window: runs handed-over tasks until ended. Used
// where no display is available, and by tests.
class HeadlessLoop : public Window {
 public:
  void runMessageLoop() override;
  void runOnWindowThread(std::function<void()> task) override;
  void endMessageLoop() override;

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool ended_ = false;
};

}  // namespace zemvora
