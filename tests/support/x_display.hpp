// The installer's window on an X server of the tests' own: an Xvfb server on
// a free display, the X tools run against it (xdotool, xwininfo, ImageMagick's
// import), the window found by its title, and the page inside it seen drawn.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"

namespace zemvora::test {

// What a helper program printed and how it ended.
struct ToolRun {
  std::optional<int> status;  // nullopt: killed after the timeout
  std::string out;
  std::string err;
};

// Runs `command` to its end (at most `timeout`), on `display` when given.
ToolRun runTool(const std::vector<std::string>& command, const std::string& display = "",
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

// An Xvfb server on the first free display; ended with the object.
class XServer {
 public:
  XServer(int width, int height);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N", or empty when the server did not start (see errors()).
  const std::string& display() const { return display_; }
  std::string errors() const;

 private:
  std::unique_ptr<InstallerProcess> xvfb_;
  std::string display_;
};

// The one visible window of process `pid` titled exactly `title`, waited for
// up to a minute. Empty, with a test failure, when there is none; a test
// failure too when there is more than one.
std::string findWindow(const std::string& display, int pid, const std::string& title);

// The installer page as the window shows it once drawn: 600 × 600 pixels,
// the page's background in the corners, text and logo in between.
constexpr const char* kDrawnPageCorners = "600x600 F3F3F4 F3F3F4";
constexpr int kDrawnPageMinColours = 100;

struct WindowShot {
  std::string corners;  // "<width>x<height> <top-left> <bottom-right>" colours
  int colours = 0;      // distinct colours in the picture
};

// Takes pictures of `window` into the PNG file `shot` until the page is drawn
// (kDrawnPageCorners, more than kDrawnPageMinColours colours) and has stayed
// the same for a few shots, or a minute has passed; the last picture stays in
// `shot`.
WindowShot waitForDrawnPage(const std::string& display, const std::string& window,
                            const std::string& shot);

}  // namespace zemvora::test
