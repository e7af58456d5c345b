// Turns at running the adb client. Each client costs a process and a few
// descriptors, and a flood of requests ("/set-apk" three hundred times over)
// must not start them all at once: a few run at a time, and the others wait
// for a turn in the order they asked.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace zemvora {

class AdbTurns {
 public:
  explicit AdbTurns(std::size_t atOnce);
  AdbTurns(const AdbTurns&) = delete;
  AdbTurns& operator=(const AdbTurns&) = delete;

  // Waits for a turn, behind those that asked before. False, at once or as
  // soon as it happens, once close() has been called: no turn is given then.
  bool take();
  // Ends a turn that take() gave: the first waiting gets it.
  void give();
  // For shutdown: every waiting take() returns false, and so does every
  // later one. Turns already given stay until they are given back.
  void close();
  // How many wait for a turn now.
  std::size_t waiting();

 private:
  struct Waiter {
    std::condition_variable woken;
    bool granted = false;
  };
  std::mutex lock_;
  std::deque<Waiter*> waiting_;
  std::size_t atOnce_;
  std::size_t running_ = 0;
  bool closed_ = false;
};

// A turn held for as long as the object lives.
class AdbTurn {
 public:
  explicit AdbTurn(AdbTurns& turns) : turns_(turns), held_(turns.take()) {}
  ~AdbTurn() {
    if (held_) turns_.give();
  }
  AdbTurn(const AdbTurn&) = delete;
  AdbTurn& operator=(const AdbTurn&) = delete;
  bool held() const { return held_; }

 private:
  AdbTurns& turns_;
  bool held_;
};

// The installer's turns: at most 16 clients run at once.
AdbTurns& adbTurns();

}  // namespace zemvora
