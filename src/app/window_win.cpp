// Windows window shell: a fixed-size frame window whose whole client area is
// the system's Internet Explorer browser control, embedded through OLE with a
// small in-place container of our own.
#include "app/browser_site_win.hpp"

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.hpp"
#include "core/installer/headless_loop.hpp"
#include "core/installer/window_host.hpp"
#include "platform/win/text.hpp"

namespace zemvora {

namespace {

using platform::errorText;
using platform::widen;

constexpr wchar_t kWindowClass[] = L"ZemvoraInstallerWindow";
constexpr UINT kRunTasksMessage = WM_APP + 1;
constexpr WORD kIconResource = 1;

// Makes the browser control render in its newest standards mode for this
// program: a per-user value named after the executable's file name.
Result<void> writeBrowserEmulation() {
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) return {"GetModuleFileNameW: " + errorText(GetLastError())};
    if (n < exe.size()) {
      exe.resize(n);
      break;
    }
    exe.resize(exe.size() * 2);
  }
  const std::wstring name = exe.substr(exe.find_last_of(L'\\') + 1);

  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(
      HKEY_CURRENT_USER,
      L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION", 0,
      nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    return {"opening the browser emulation key: " + errorText(static_cast<DWORD>(status))};
  }
  const DWORD standardsMode = 11000;
  status = RegSetValueExW(key, name.c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&standardsMode), sizeof standardsMode);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    return {"writing the browser emulation value: " + errorText(static_cast<DWORD>(status))};
  }
  return {};
}

template <typename T>
void releaseAndClear(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

class BrowserWindow final : public Window, public BrowserSiteOwner {
 public:
  BrowserWindow() : site_(*this) {}
  ~BrowserWindow() override { releaseBrowser(); }

  // Makes the frame and embeds the browser. An error when no window could be
  // made; a browser that cannot be embedded leaves an empty window that can
  // still be closed.
  Result<void> open(const WindowSettings& s);

  void runMessageLoop() override {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      // Keys go to the engine first (its own shortcuts, tabbing through the
      // page); what it leaves is dispatched as usual.
      if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST && active_ != nullptr &&
          active_->TranslateAccelerator(&msg) == S_OK) {
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  void runOnWindowThread(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (hwnd_ == nullptr) return;  // the window is gone: the task never runs
    tasks_.push_back(std::move(task));
    PostMessageW(hwnd_, kRunTasksMessage, 0, 0);
  }

  void endMessageLoop() override { PostQuitMessage(0); }

  HWND hwnd() const override { return hwnd_; }
  RECT clientRect() const override {
    RECT r{};
    GetClientRect(hwnd_, &r);
    return r;
  }
  void fitBrowser(const RECT& r) override {
    if (inPlace_ != nullptr) inPlace_->SetObjectRects(&r, &r);
  }
  void setActiveObject(IOleInPlaceActiveObject* object) override {
    if (object != nullptr) object->AddRef();
    releaseAndClear(active_);
    active_ = object;
  }

 private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp);
  LRESULT handle(HWND hwnd, UINT message, WPARAM wp, LPARAM lp);
  HRESULT embedBrowser(const std::string& url);
  void runTasks();
  void releaseBrowser();

  BrowserSite site_;
  HWND hwnd_ = nullptr;  // written on the window's thread under lock_
  IOleObject* ole_ = nullptr;
  IOleInPlaceObject* inPlace_ = nullptr;
  IOleInPlaceActiveObject* active_ = nullptr;
  IWebBrowser2* browser_ = nullptr;

  std::mutex lock_;
  std::deque<std::function<void()>> tasks_;
};

Result<void> BrowserWindow::open(const WindowSettings& s) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                           LR_DEFAULTCOLOR));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWindowClass;
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return {"RegisterClassExW: " + errorText(GetLastError())};
  }

  // The outer size is that of a sizable frame around the content size, also
  // for the fixed frame, whose content area thus comes out slightly larger.
  const DWORD sizable = WS_OVERLAPPEDWINDOW;
  const DWORD fixed = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT outer{0, 0, s.width, s.height};
  AdjustWindowRect(&outer, sizable, FALSE);
  const int outerWidth = outer.right - outer.left;
  const int outerHeight = outer.bottom - outer.top;
  const int left = GetSystemMetrics(SM_CXSCREEN) / 2 - outerWidth / 2;
  const int top = GetSystemMetrics(SM_CYSCREEN) / 2 - outerHeight / 2;

  HWND hwnd =
      CreateWindowExW(0, kWindowClass, widen(s.title).c_str(), s.resizable ? sizable : fixed, left,
                      top, outerWidth, outerHeight, nullptr, nullptr, instance, this);
  if (hwnd == nullptr) {
    const DWORD error = GetLastError();
    return {error != 0 ? "CreateWindowExW: " + errorText(error) : "no desktop to show it on"};
  }

  const HRESULT hr = embedBrowser(s.url);
  if (FAILED(hr)) {
    releaseBrowser();
    std::fprintf(stderr,
                 "The browser control could not be embedded (%s); the installer page is at %s\n",
                 errorText(static_cast<DWORD>(hr)).c_str(), s.url.c_str());
    std::fflush(stderr);
  }

  ShowWindow(hwnd, SW_SHOWDEFAULT);
  UpdateWindow(hwnd);
  SetFocus(hwnd);
  return {};
}

HRESULT BrowserWindow::embedBrowser(const std::string& url) {
  HRESULT hr = OleInitialize(nullptr);
  if (FAILED(hr)) return hr;
  hr = CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                        reinterpret_cast<void**>(&ole_));
  if (FAILED(hr)) return hr;
  hr = ole_->SetClientSite(static_cast<IOleClientSite*>(&site_));
  if (FAILED(hr)) return hr;
  OleSetContainedObject(ole_, TRUE);

  RECT area = clientRect();
  hr = ole_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(&site_), 0,
                    hwnd_, &area);
  if (FAILED(hr)) return hr;
  hr = ole_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace_));
  if (FAILED(hr)) return hr;
  IOleInPlaceActiveObject* active = nullptr;
  if (SUCCEEDED(
          ole_->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(&active)))) {
    setActiveObject(active);
    active->Release();
  }
  fitBrowser(area);

  hr = ole_->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser_));
  if (FAILED(hr)) return hr;
  BSTR address = SysAllocString(widen(url).c_str());
  if (address == nullptr) return E_OUTOFMEMORY;
  VARIANT none;
  VariantInit(&none);
  hr = browser_->Navigate(address, &none, &none, &none, &none);
  SysFreeString(address);
  return hr;
}

void BrowserWindow::releaseBrowser() {
  releaseAndClear(active_);
  releaseAndClear(browser_);
  if (inPlace_ != nullptr) inPlace_->InPlaceDeactivate();
  releaseAndClear(inPlace_);
  if (ole_ != nullptr) {
    ole_->Close(OLECLOSE_NOSAVE);
    ole_->SetClientSite(nullptr);
  }
  releaseAndClear(ole_);
}

void BrowserWindow::runTasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

LRESULT CALLBACK BrowserWindow::windowProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<BrowserWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    std::lock_guard<std::mutex> lock(self->lock_);
    self->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<BrowserWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wp, lp);
  return self->handle(hwnd, message, wp, lp);
}

LRESULT BrowserWindow::handle(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  switch (message) {
    case WM_SIZE:
      // The browser fills the client area and follows it.
      fitBrowser(clientRect());
      return 0;
    case WM_SETFOCUS:
      if (inPlace_ != nullptr) {
        HWND browserWindow = nullptr;
        if (SUCCEEDED(inPlace_->GetWindow(&browserWindow)) && browserWindow != nullptr) {
          SetFocus(browserWindow);
        }
      }
      return 0;
    case kRunTasksMessage:
      runTasks();
      return 0;
    case WM_DESTROY: {
      // Closing the window (close button, system menu, Alt+F4) ends the loop.
      releaseBrowser();
      {
        std::lock_guard<std::mutex> lock(lock_);
        hwnd_ = nullptr;
        tasks_.clear();
      }
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      PostQuitMessage(0);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wp, lp);
  }
}

std::unique_ptr<Window> fallbackLoop(const WindowSettings& settings, const std::string& why) {
  std::fprintf(stderr, "No window could be made (%s); the installer page stays available at %s\n",
               why.c_str(), settings.url.c_str());
  std::fflush(stderr);
  return std::make_unique<HeadlessLoop>();
}

}  // namespace

std::unique_ptr<Window> openWindow(const WindowSettings& settings) {
  // Written before each window; without it there is no window.
  const Result<void> emulation = writeBrowserEmulation();
  if (!emulation.ok()) return fallbackLoop(settings, *emulation.err);
  auto window = std::make_unique<BrowserWindow>();
  const Result<void> opened = window->open(settings);
  if (!opened.ok()) return fallbackLoop(settings, *opened.err);
  return window;
}

}  // namespace zemvora
