#include "app/browser_site_win.hpp"

namespace zemvora {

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

}  // namespace zemvora
