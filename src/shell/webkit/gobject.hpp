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

struct ObjectRefs {
  static void ref(gpointer p) { g_object_ref(p); }
  static void unref(gpointer p) { g_object_unref(p); }
};
struct BytesRefs {
  static void ref(GBytes* p) { g_bytes_ref(p); }
  static void unref(GBytes* p) { g_bytes_unref(p); }
};
struct HeadersRefs {
  static void ref(SoupMessageHeaders* p) { soup_message_headers_ref(p); }
  static void unref(SoupMessageHeaders* p) { soup_message_headers_unref(p); }
};
struct ReplyRefs {
  static void ref(WebKitScriptMessageReply* p) { webkit_script_message_reply_ref(p); }
  static void unref(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};
struct UserScriptRefs {
  static void ref(WebKitUserScript* p) { webkit_user_script_ref(p); }
  static void unref(WebKitUserScript* p) { webkit_user_script_unref(p); }
};
struct AppInfoRefs {
  static void ref(WebKitApplicationInfo* p) { webkit_application_info_ref(p); }
  static void unref(WebKitApplicationInfo* p) { webkit_application_info_unref(p); }
};

template <class T>
using Object = Ref<T, ObjectRefs>;
using Bytes = Ref<GBytes, BytesRefs>;
using Headers = Ref<SoupMessageHeaders, HeadersRefs>;
using ScriptReply = Ref<WebKitScriptMessageReply, ReplyRefs>;
using UserScript = Ref<WebKitUserScript, UserScriptRefs>;
using AppInfo = Ref<WebKitApplicationInfo, AppInfoRefs>;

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
