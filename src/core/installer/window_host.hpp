// The platform window shell: one titled window whose whole content area is an
// embedded browser showing a URL.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zemvora {

struct WindowSettings {
  std::string title;
  std::string url;
  int width = 0;   // content area, pixels
  int height = 0;  // content area, pixels
  bool resizable = false;
  bool developerTools = false;
  std::function<void(const std::string&)> pageCallback;  // none: the page only talks HTTP
};

class Window {
 public:
  virtual ~Window() = default;
  // Blocks on the window's thread, handling its messages, until the loop ends.
  virtual void runMessageLoop() = 0;
  // Any thread: queues `task` to run once on the window's thread, from inside
  // the running loop. Returns at once.
  virtual void runOnWindowThread(std::function<void()> task) = 0;
  // Window's thread only: makes runMessageLoop return; the window stays.
  virtual void endMessageLoop() = 0;
};

// Makes the window on the calling thread (which becomes the window's thread):
// visible and loading settings.url when it returns. Implemented once per
// platform. When no window can be made it says so on standard error and
// returns a loop without a window, so the server stays usable.
std::unique_ptr<Window> openWindow(const WindowSettings& settings);

}  // namespace zemvora
