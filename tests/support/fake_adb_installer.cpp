/*
 * Runs an installer process against a fake adb client that is steered and watched through files in
 * one temporary folder. The constructor writes the scenario, passes its path and the log's in the
 * environment, and then starts the process, so the scenario is there from the first adb call. The
 * waiting methods reread the log or repeat a request until a condition holds or time runs out. The
 * destructor ends the process before it reads the log for the last time and removes the folder.
 */
#include "fake_adb_installer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

namespace zemvora::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Lets the string constructor delegate to the other one with the remaining options at their
// defaults.
FakeAdbInstaller::Options withScenario(const std::string& scenario) {
  FakeAdbInstaller::Options o;
  o.scenario = scenario;
  return o;
}
}  // namespace

FakeAdbInstaller::FakeAdbInstaller(const std::string& scenario)
    : FakeAdbInstaller(withScenario(scenario)) {}

FakeAdbInstaller::FakeAdbInstaller(Options options) {
  std::string tmpl = (fs::temp_directory_path() / "fake-adb-installer-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "no folder for the fake adb's files";
    // proc_ stays null and started_ false here, so check started() before using the process. The
    // destructor sees the empty dir_ and stops early.
    return;
  }
  dir_ = tmpl;
  scenarioPath_ = dir_ + "/scenario";
  logPath_ = dir_ + "/adb.log";
  setScenario(options.scenario);
  InstallerProcess::Options o;
  o.command = options.command.empty() ? installerCommand(ZEMVORA_INSTALLER_FAKEADB)
                                      : std::move(options.command);
  o.env["FAKE_ADB_SCENARIO"] = scenarioPath_;
  o.env["FAKE_ADB_LOG"] = logPath_;
  // Applied last, so a test can replace even the two variables set above.
  for (auto& [name, value] : options.env) o.env[name] = value;
  o.ownTempDir = options.ownTempDir;
  // Emptying the list of variables to unset lets the installer inherit the display.
  if (options.keepDisplay) o.unsetEnv.clear();
  proc_ = std::make_unique<InstallerProcess>(o);
  started_ = proc_->waitStarted(options.startTimeout);
}

FakeAdbInstaller::~FakeAdbInstaller() {
  proc_.reset();
  if (dir_.empty()) return;
  // Calls the fake adb made but could not log: the test saw too few.
  const std::string lost = readFile(logPath_ + ".lost");
  if (!lost.empty()) ADD_FAILURE() << "the fake adb could not log these calls:\n" << lost;
  // A failed test shows the log as it is once the installer has ended: a
  // call that the test missed, but which is here, was logged late or
  // garbled; one that is not here never reached the fake adb's log.
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  if (test != nullptr && test->result()->Failed()) {
    std::cerr << "--- the fake adb's log (" << logPath_ << "), raw:\n"
              << adbLog() << "--- (end of the log)\n";
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void FakeAdbInstaller::setScenario(const std::string& text) {
  writeFile(scenarioPath_, text);
}

std::string FakeAdbInstaller::body(const std::string& target) {
  auto r = post(target);
  EXPECT_EQ(r.status, 200) << target;
  return r.body;
}

bool FakeAdbInstaller::anyCallEnded() const {
  const std::string text = adbLog();
  // END counts at the start of a line: on the first line or after a newline.
  return text.rfind("END", 0) == 0 || text.find("\nEND") != std::string::npos;
}

bool FakeAdbInstaller::waitCalls(size_t n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (calls().size() < n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // Read once more, to count a call logged during the last sleep.
  return calls().size() >= n;
}

// The call must match in all its arguments. The log is read before the clock, so even a zero
// timeout looks once.
bool FakeAdbInstaller::waitForCall(const Argv& call, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::vector<Argv> seen = calls();
    if (std::find(seen.begin(), seen.end(), call) != seen.end()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

void FakeAdbInstaller::openGate(const std::string& name) const {
  writeFile(gate(name), "");
}

std::string FakeAdbInstaller::pollUntil(const std::function<bool(const std::string&)>& pred) {
  std::string last;
  // 2000 rounds of 10 ms make 20 s, plus the time the requests take.
  for (int i = 0; i < 2000; ++i) {
    last = body("/get-installation-info");
    if (pred(last)) return last;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "record never matched; last: " << last;
  return last;
}

long procStatus(int pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon makes the key match whole. For "VmRSS:   5120 kB", atol skips the blanks and stops
    // at the unit, giving 5120.
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

// A process without a status file counts as -1, which ends the wait at once.
long settleThreads(int pid, long threads, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  long now = procStatus(pid, "Threads");
  while (now > threads && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = procStatus(pid, "Threads");
  }
  return now;
}

}  // namespace zemvora::test
