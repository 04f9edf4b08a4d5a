/*
 * Answers a request for a folder from the preset if there is one, else through the installed
 * chooser function.
 */
#include <mutex>

#include "platform/folder_chooser.hpp"

namespace brontal::platform {

namespace {
std::mutex g_chooser_mutex;
FolderChooser g_chooser;

// Returns a copy, so the mutex is free while the chooser runs and another one can be installed
// meanwhile.
FolderChooser installed_chooser() {
  std::lock_guard lk(g_chooser_mutex);
  return g_chooser;
}
}  // namespace

void set_folder_chooser(FolderChooser chooser) {
  std::lock_guard lk(g_chooser_mutex);
  g_chooser = std::move(chooser);
}

AsyncResult<std::optional<std::filesystem::path>> choose_folder() {
  if (auto preset = folder_chooser_preset()) co_return *preset;
  auto chooser = installed_chooser();
  if (!chooser) co_return fail("folder chooser unavailable");
  co_return co_await chooser();
}

}  // namespace brontal::platform
