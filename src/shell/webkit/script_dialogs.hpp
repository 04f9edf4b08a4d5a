#pragma once
// The page's alert() and confirm() as the application's own dialogs.
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace brontal::shell {

// Button texts in the interface's language.
inline constexpr const char* kDialogOk = "确定";
inline constexpr const char* kDialogCancel = "取消";

// From then on the view's alert and confirm show a dialog titled `title`, modal over
// `parent()`, with our own buttons; the page's script waits until it is answered. Other kinds
// (prompt, leaving the page) stay WebKit's.
void show_script_dialogs_as_app_dialogs(WebKitWebView* view, std::string title, std::function<GtkWindow*()> parent);

}  // namespace brontal::shell
