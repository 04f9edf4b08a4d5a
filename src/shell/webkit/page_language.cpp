/*
 * Picks the message language through environment variables and gives WebKit the page's own
 * language list.
 */
#include "shell/webkit/page_language.hpp"

#include <cstdlib>
#include <string_view>

#include <glib.h>

namespace brontal::shell {

namespace {

// The locale the C library would choose for messages from the environment.
std::string_view messages_locale() {
  // An empty variable counts as unset: LC_ALL="" with LANG=de_DE.UTF-8 gives de_DE.UTF-8.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return "C";
}

}  // namespace

void use_interface_message_language() {
  g_setenv("LANGUAGE", "zh_CN", TRUE);
  auto locale = messages_locale();
  // LC_ALL outranks LC_MESSAGES, so when it is set, writing LC_MESSAGES would have no effect.
  if ((locale == "C" || locale == "POSIX") && !std::getenv("LC_ALL")) g_setenv("LC_MESSAGES", "C.UTF-8", TRUE);
}

void set_page_language(WebKitWebContext* context) {
  const char* languages[] = {kPageLanguage, nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
}

}  // namespace brontal::shell
