// One installer process built around the fake adb client, with a scenario
// file and an adb call log of its own, in a fresh folder that goes with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.hpp"

namespace zemvora::test {

using Argv = std::vector<std::string>;

class FakeAdbInstaller {
 public:
  struct Options {
    std::string scenario;
    // Program and arguments; empty: the fake-adb installer of this build
    // (or $ZEMVORA_INSTALLER, with its wrapper).
    std::vector<std::string> command;
    bool ownTempDir = true;                  // a fresh TMPDIR for the installer
    bool keepDisplay = false;                // the installer may open its window
    std::map<std::string, std::string> env;  // added to (or replacing in) its environment
    std::chrono::milliseconds startTimeout = std::chrono::seconds(20);
  };

  explicit FakeAdbInstaller(const std::string& scenario = "");
  explicit FakeAdbInstaller(Options options);
  ~FakeAdbInstaller();
  FakeAdbInstaller(const FakeAdbInstaller&) = delete;
  FakeAdbInstaller& operator=(const FakeAdbInstaller&) = delete;

  bool started() const { return started_; }
  InstallerProcess& proc() { return *proc_; }
  std::uint16_t port() const { return proc_->port(); }
  void setScenario(const std::string& text);

  HttpResponse post(const std::string& target) { return proc_->post(target); }
  // The body of a POST that must be answered with 200.
  std::string body(const std::string& target);

  std::string logPath() const { return logPath_; }
  std::string adbLog() const { return readFile(logPath_); }
  // Every adb call so far (without the END markers of delayed calls), and
  // the calls that delayed ones ended with.
  std::vector<Argv> calls() const { return readFakeAdbLog(logPath_); }
  std::vector<Argv> ended() const { return readFakeAdbLog(logPath_, true); }
  // True once a delayed adb call has finished.
  bool anyCallEnded() const;
  bool waitCalls(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits until `call` has been made; false after `timeout`.
  bool waitForCall(const Argv& call,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // Gates for the scenario's NAME-gate keys: the path to give there, and
  // the opening of the gate, after which the held command answers.
  std::string gate(const std::string& name) const { return dir_ + "/gate-" + name; }
  void openGate(const std::string& name) const;

  // Polls "/get-installation-info" until `pred` holds for its body (or about
  // 20 s pass, which fails the test); returns the last body.
  std::string pollUntil(const std::function<bool(const std::string&)>& pred);

 private:
  std::string dir_, scenarioPath_, logPath_;
  std::unique_ptr<InstallerProcess> proc_;
  bool started_ = false;
};

// A value of /proc/PID/status ("Threads", "VmRSS" in kB), -1 if none.
long procStatus(int pid, const std::string& key);
// Waits (up to `timeout`) until process `pid` runs at most `threads`
// threads; returns the last count seen.
long settleThreads(int pid, long threads, std::chrono::milliseconds timeout);

}  // namespace zemvora::test
