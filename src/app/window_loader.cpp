// Linux window shell, loading side: openWindow loads the GTK window module
// that lies beside the executable and asks it for the window. Nothing of GTK
// is loaded before, so the page address is printed and served without that
// wait. Without a display (or without the module) the server stays usable on
// a loop without a window.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/installer/headless_loop.hpp"
#include "core/installer/window_host.hpp"

namespace zemvora {

namespace {

constexpr const char* kModuleName = "zemvora-window-gtk.so";
constexpr const char* kEntryPoint = "zemvora_open_gtk_window";

// The folder of the running executable.
std::string executableDir() {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return ".";
  path.resize(static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

Window* openFromModule(const WindowSettings& settings) {
  const std::string path = executableDir() + "/" + kModuleName;
  // Global, so that what GTK loads later by itself finds its libraries.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (module == nullptr) {
    std::fprintf(stderr, "Cannot load the window module: %s\n", ::dlerror());
    return nullptr;
  }
  using Open = Window* (*)(const WindowSettings*);
  auto open = reinterpret_cast<Open>(::dlsym(module, kEntryPoint));
  if (open == nullptr) {
    std::fprintf(stderr, "The window module %s has no %s\n", path.c_str(), kEntryPoint);
    return nullptr;
  }
  // The module stays loaded for the life of the process.
  return open(&settings);
}

}  // namespace

std::unique_ptr<Window> openWindow(const WindowSettings& settings) {
  if (Window* window = openFromModule(settings)) return std::unique_ptr<Window>(window);
  std::fprintf(stderr, "No display to open a window on; the installer page stays available at %s\n",
               settings.url.c_str());
  std::fflush(stderr);
  return std::make_unique<HeadlessLoop>();
}

}  // namespace zemvora
