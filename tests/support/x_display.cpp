/*
 * Drives X tools as child processes and turns their printed text into values the tests can
 * compare. Every tool, and the Xvfb server itself, runs through InstallerProcess. A test needs a
 * live XServer first, because its display string is what runTool puts into DISPLAY; findWindow
 * then yields the window id that waitForDrawnPage photographs.
 */
#include "x_display.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <limits>
#include <sstream>
#include <thread>

namespace zemvora::test {

using namespace std::chrono_literals;

namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

ToolRun runTool(const std::vector<std::string>& command, const std::string& display,
                std::chrono::milliseconds timeout) {
  InstallerProcess::Options options;
  options.command = command;
  options.ownTempDir = false;
  if (!display.empty()) options.env["DISPLAY"] = display;
  InstallerProcess tool(options);
  ToolRun run;
  run.status = tool.waitExit(timeout);
  // Only a tool that ended by itself is drained. The line count can't be reached, so the wait ends
  // when the pipe closes or after 5 s.
  if (run.status) {
    // Until the output pipe closes, so that nothing printed is missed.
    tool.waitForLines(std::numeric_limits<size_t>::max(), 5s);
  }
  run.out = tool.stdoutText();
  run.err = tool.stderrText();
  return run;
}

XServer::XServer(int width, int height) {
  // Xvfb picks a free display number and writes it on its standard output.
  InstallerProcess::Options options;
  options.command = {"Xvfb",      "-displayfd",
                     "1",         "-screen",
                     "0",         std::to_string(width) + "x" + std::to_string(height) + "x24",
                     "-nolisten", "tcp"};
  options.ownTempDir = false;
  xvfb_ = std::make_unique<InstallerProcess>(options);
  // Xvfb prints the bare number, so a first line of "99" becomes ":99". Without a line within 30
  // s, display_ stays empty.
  if (xvfb_->waitForLines(1, 30s)) display_ = ":" + xvfb_->stdoutLines().front();
}

XServer::~XServer() {
  xvfb_->sendSignal(SIGTERM);
  xvfb_->waitExit(10s);
}  // the process object kills it if it still runs

std::string XServer::errors() const {
  return xvfb_->stderrText();
}

std::string findWindow(const std::string& display, int pid, const std::string& title) {
  // A window that goes away while xdotool looks at it (GTK and WebKitGTK make
  // short-lived ones while starting) ends the search with an X error: search
  // again.
  ToolRun run;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  do {
    // Each retry gets only the time left until the deadline, so all searches together share the 60
    // s. The anchors make xdotool's pattern match the whole title.
    run = runTool({"xdotool", "search", "--sync", "--all", "--onlyvisible", "--pid",
                   std::to_string(pid), "--name", "^" + title + "$"},
                  display,
                  std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now()));
  } while (run.status != 0 && run.err.find("BadWindow") != std::string::npos &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(run.status, 0) << run.err;
  // xdotool prints one id per line; with the final newline gone, one still inside means several
  // windows.
  std::string id = trimmed(run.out);
  EXPECT_EQ(id.find('\n'), std::string::npos) << "more than one window:\n" << id;
  return id;
}

WindowShot waitForDrawnPage(const std::string& display, const std::string& window,
                            const std::string& shot) {
  WindowShot seen;
  std::string previous;
  int unchanged = 0;
  // The pause sits in the loop's step, so a failed capture that continues also waits 500 ms.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(500ms)) {
    if (runTool({"import", "-window", window, "png:" + shot}, display).status != 0) continue;
    std::istringstream picture(
        runTool({"identify", "-format", "%w %h %[hex:p{0,0}] %[hex:p{599,599}] %k %#", shot}).out);
    std::string w, h, topLeft, bottomRight, hash;
    picture >> w >> h >> topLeft >> bottomRight >> seen.colours >> hash;
    seen.corners = w + "x" + h + " " + topLeft + " " + bottomRight;
    // Counts repeats of the picture's hash, starting again at 0 on a change: 4 means five equal
    // pictures in a row, about two seconds without change.
    unchanged = hash == previous ? unchanged + 1 : 0;
    previous = hash;
    if (seen.corners == kDrawnPageCorners && seen.colours > kDrawnPageMinColours &&
        unchanged >= 4) {
      break;
    }
  }
  return seen;
}

}  // namespace zemvora::test
