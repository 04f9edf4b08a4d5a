#pragma once
// The web view speaks the interface's language, Chinese.
#include <webkit2/webkit2.h>

namespace brontal::shell {

inline constexpr const char* kPageLanguage = "zh-CN";

// WebKit's and GTK's built-in texts (form validation bubbles, dialog buttons) follow the message
// language of the process, which the page's process inherits: set it before any thread or page
// process starts. A message locale of plain C ignores the language list, so it becomes C.UTF-8.
void use_interface_message_language();

// The page's preferred language (navigator.language, Accept-Language).
void set_page_language(WebKitWebContext* context);

}  // namespace brontal::shell
