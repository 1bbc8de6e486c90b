// Owning handles for what GLib, GIO, GTK, WebKit and JavaScriptCore hand out, and for the C++ data
// that a C callback carries as its user data, so that each release is written in one place.
// - Owned<T, release>: a std::unique_ptr that calls `release` on what it holds (move-only, may be
//   null). It adopts a pointer the caller already owns ("transfer full") and takes no reference of
//   its own; add_ref takes one for an object that is only borrowed.
// - out(handle): a C function's out-parameter (`GError**`, `gchar**`) whose result `handle`
//   adopts when the full expression ends, so use `handle` after that statement, not within it.
// - hand_over / take_back: a C++ object travels as a callback's `gpointer` and is adopted again by
//   the callback, which must run exactly once (as a GAsyncReadyCallback does).
// - connect_owning: a signal handler whose user data lives exactly as long as its connection.
// No locking: a handle is as thread-safe as the release function it calls.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace carrel {

template <auto release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* held) const {
    release(held);
  }
};

template <typename T, auto release>
using Owned = std::unique_ptr<T, ReleaseWith<release>>;

template <typename T>
using GObjectPtr = Owned<T, g_object_unref>;
template <typename T = char>
using GFreePtr = Owned<T, g_free>;
using GErrorPtr = Owned<GError, g_error_free>;
using GStrvPtr = Owned<gchar*, g_strfreev>;

// A new reference to `object`, released by the returned handle.
template <typename T>
GObjectPtr<T> add_ref(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

template <typename Handle>
class OutParam {
 public:
  explicit OutParam(Handle& handle) : handle_(handle) {}
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  ~OutParam() { handle_.reset(raw_); }
  operator typename Handle::pointer *() { return &raw_; }

 private:
  Handle& handle_;
  typename Handle::pointer raw_ = nullptr;
};

template <typename Handle>
OutParam<Handle> out(Handle& handle) {
  return OutParam<Handle>(handle);
}

template <typename T>
gpointer hand_over(std::unique_ptr<T> data) {
  return data.release();
}

template <typename T>
std::unique_ptr<T> take_back(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}

// The GDestroyNotify of data handed over as a T.
template <typename T>
void destroy_handed_over(gpointer data) {
  take_back<T>(data);
}

// g_signal_connect_data with `data` as the handler's user data, destroyed when the handler is
// disconnected (at the latest when `instance` is finalized).
template <typename T>
gulong connect_owning(gpointer instance, const char* signal, GCallback handler, std::unique_ptr<T> data) {
  return g_signal_connect_data(
      instance, signal, handler, hand_over(std::move(data)), [](gpointer held, GClosure*) { take_back<T>(held); },
      GConnectFlags(0));
}

}  // namespace carrel
