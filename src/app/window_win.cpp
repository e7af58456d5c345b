// Windows window shell: a fixed-size frame window whose whole client area is
// the system's Internet Explorer browser control, embedded through OLE with a
// small in-place container of our own.
#include <ole2.h>
// ole2.h first: the browser headers build on it.
#include <exdisp.h>
#include <mshtmhst.h>
#include <servprov.h>
#include <urlmon.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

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
bool writeBrowserEmulation(std::string* why) {
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) {
      *why = "GetModuleFileNameW: " + errorText(GetLastError());
      return false;
    }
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
    *why = "opening the browser emulation key: " + errorText(static_cast<DWORD>(status));
    return false;
  }
  const DWORD standardsMode = 11000;
  status = RegSetValueExW(key, name.c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&standardsMode), sizeof standardsMode);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    *why = "writing the browser emulation value: " + errorText(static_cast<DWORD>(status));
    return false;
  }
  return true;
}

class BrowserWindow;

// The container side of the embedding: client site, in-place site and frame,
// the document host's UI handler, and the security manager that places every
// page in the local-machine zone. It lives exactly as long as its window, so
// the reference count is kept for the control's sake but never frees it.
class BrowserSite final : public IOleClientSite,
                          public IOleInPlaceSite,
                          public IOleInPlaceFrame,
                          public IDocHostUIHandler,
                          public IServiceProvider,
                          public IInternetSecurityManager {
 public:
  explicit BrowserSite(BrowserWindow& owner) : owner_(owner) {}
  virtual ~BrowserSite() = default;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
      *out = static_cast<IOleClientSite*>(this);
    } else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite) {
      *out = static_cast<IOleInPlaceSite*>(this);
    } else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame) {
      *out = static_cast<IOleInPlaceFrame*>(this);
    } else if (iid == IID_IDocHostUIHandler) {
      *out = static_cast<IDocHostUIHandler*>(this);
    } else if (iid == IID_IServiceProvider) {
      *out = static_cast<IServiceProvider*>(this);
    } else if (iid == IID_IInternetSecurityManager) {
      *out = static_cast<IInternetSecurityManager*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return references_ > 1 ? --references_ : 1; }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (for the in-place site and the frame alike)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(WINBOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                             LPRECT position, LPRECT clip,
                                             LPOLEINPLACEFRAMEINFO info) override;
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT position) override;

  // IOleInPlaceUIWindow and IOleInPlaceFrame: no toolbars, menus or status
  // bar to share.
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override {
    return INPLACE_E_NOTOOLSPACE;
  }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) override;
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // IDocHostUIHandler
  HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override {
    return S_OK;  // shown by us, that is: no context menu at all
  }
  HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override {
    if (info == nullptr) return E_POINTER;
    info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*,
                                   IOleInPlaceFrame*, IOleInPlaceUIWindow*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, WINBOOL) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, const GUID*, DWORD) override {
    return S_FALSE;  // the engine handles its own keys
  }
  HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override {
    if (key != nullptr) *key = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** out) override {
    // No page-to-host callback: the page only talks HTTP.
    if (out != nullptr) *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override {
    if (out != nullptr) *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** out) override {
    if (out != nullptr) *out = nullptr;
    return S_FALSE;
  }

  // IServiceProvider: the engine asks its site for a security manager.
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (service == SID_SInternetSecurityManager) return QueryInterface(iid, out);
    return E_NOINTERFACE;
  }

  // IInternetSecurityManager: every page is in the local-machine zone; all
  // else, the zone's policy included, is left to the default manager.
  HRESULT STDMETHODCALLTYPE SetSecuritySite(IInternetSecurityMgrSite*) override {
    return INET_E_DEFAULT_ACTION;
  }
  HRESULT STDMETHODCALLTYPE GetSecuritySite(IInternetSecurityMgrSite** out) override {
    if (out != nullptr) *out = nullptr;
    return INET_E_DEFAULT_ACTION;
  }
  HRESULT STDMETHODCALLTYPE MapUrlToZone(LPCWSTR, DWORD* zone, DWORD) override {
    if (zone == nullptr) return E_INVALIDARG;
    *zone = URLZONE_LOCAL_MACHINE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSecurityId(LPCWSTR, BYTE*, DWORD*, DWORD_PTR) override {
    return INET_E_DEFAULT_ACTION;
  }
  HRESULT STDMETHODCALLTYPE ProcessUrlAction(LPCWSTR, DWORD, BYTE*, DWORD, BYTE*, DWORD, DWORD,
                                             DWORD) override {
    return INET_E_DEFAULT_ACTION;
  }
  HRESULT STDMETHODCALLTYPE QueryCustomPolicy(LPCWSTR, REFGUID, BYTE** policy, DWORD* size, BYTE*,
                                              DWORD, DWORD) override {
    if (policy != nullptr) *policy = nullptr;
    if (size != nullptr) *size = 0;
    return INET_E_DEFAULT_ACTION;
  }
  HRESULT STDMETHODCALLTYPE SetZoneMapping(DWORD, LPCWSTR, DWORD) override {
    return INET_E_DEFAULT_ACTION;
  }
  HRESULT STDMETHODCALLTYPE GetZoneMappings(DWORD, IEnumString** out, DWORD) override {
    if (out != nullptr) *out = nullptr;
    return INET_E_DEFAULT_ACTION;
  }

 private:
  BrowserWindow& owner_;
  ULONG references_ = 1;
};

template <typename T>
void releaseAndClear(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

class BrowserWindow final : public Window {
 public:
  BrowserWindow() : site_(*this) {}
  ~BrowserWindow() override { releaseBrowser(); }

  // Makes the frame and embeds the browser. False (with the reason) when no
  // window could be made; a browser that cannot be embedded leaves an empty
  // window that can still be closed.
  bool open(const WindowSettings& s, std::string* why);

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

  HWND hwnd() const { return hwnd_; }
  RECT clientRect() const {
    RECT r{};
    GetClientRect(hwnd_, &r);
    return r;
  }
  void fitBrowser(const RECT& r) {
    if (inPlace_ != nullptr) inPlace_->SetObjectRects(&r, &r);
  }
  void setActiveObject(IOleInPlaceActiveObject* object) {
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

HRESULT STDMETHODCALLTYPE BrowserSite::GetWindow(HWND* out) {
  if (out == nullptr) return E_POINTER;
  *out = owner_.hwnd();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::GetWindowContext(IOleInPlaceFrame** frame,
                                                        IOleInPlaceUIWindow** doc, LPRECT position,
                                                        LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
  if (frame == nullptr || doc == nullptr || position == nullptr || clip == nullptr ||
      info == nullptr) {
    return E_POINTER;
  }
  *frame = static_cast<IOleInPlaceFrame*>(this);
  AddRef();
  *doc = nullptr;
  *position = owner_.clientRect();
  *clip = *position;
  info->fMDIApp = FALSE;
  info->hwndFrame = owner_.hwnd();
  info->haccel = nullptr;
  info->cAccelEntries = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::OnPosRectChange(LPCRECT position) {
  if (position == nullptr) return E_POINTER;
  owner_.fitBrowser(*position);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BrowserSite::SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) {
  owner_.setActiveObject(object);
  return S_OK;
}

bool BrowserWindow::open(const WindowSettings& s, std::string* why) {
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
    *why = "RegisterClassExW: " + errorText(GetLastError());
    return false;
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
    *why = error != 0 ? "CreateWindowExW: " + errorText(error) : "no desktop to show it on";
    return false;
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
  return true;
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
  std::string why;
  // Written before each window; without it there is no window.
  if (!writeBrowserEmulation(&why)) return fallbackLoop(settings, why);
  auto window = std::make_unique<BrowserWindow>();
  if (!window->open(settings, &why)) return fallbackLoop(settings, why);
  return window;
}

}  // namespace zemvora
