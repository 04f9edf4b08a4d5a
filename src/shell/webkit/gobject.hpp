#pragma once
// An owning handle for reference-counted GLib, Soup and WebKit objects: copies take a
// reference, the last one gone releases it, so no exit path has to release by hand.
#include <memory>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace brontal::shell::gtk {

template <class T, class Refs>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns (what a *_new function returns).
  static Ref adopt(T* p) { return Ref(p); }
  // Adds a reference of its own to an object someone else owns.
  static Ref retain(T* p) {
    if (p) Refs::ref(p);
    return Ref(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) Refs::ref(p_);
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) Refs::unref(p_);
  }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Ref(T* p) : p_(p) {}
  T* p_ = nullptr;
};

template <class T, auto RefFn, auto UnrefFn>
struct Refs {
  static void ref(T* p) { RefFn(p); }
  static void unref(T* p) { UnrefFn(p); }
};

template <class T>
using Object = Ref<T, Refs<void, g_object_ref, g_object_unref>>;
using Bytes = Ref<GBytes, Refs<GBytes, g_bytes_ref, g_bytes_unref>>;
using Headers = Ref<SoupMessageHeaders, Refs<SoupMessageHeaders, soup_message_headers_ref, soup_message_headers_unref>>;
using ScriptReply =
    Ref<WebKitScriptMessageReply, Refs<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>>;
using UserScript = Ref<WebKitUserScript, Refs<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>>;
using AppInfo =
    Ref<WebKitApplicationInfo, Refs<WebKitApplicationInfo, webkit_application_info_ref, webkit_application_info_unref>>;

// Single-owner GLib values: an error, a string from g_malloc.
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using Error = std::unique_ptr<GError, ErrorFree>;
using String = std::unique_ptr<char, GFree>;

}  // namespace brontal::shell::gtk
