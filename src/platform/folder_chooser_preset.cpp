/*
 * Keeps the preset answer of the folder chooser behind a mutex.
 */
#include <mutex>

#include "platform/folder_chooser.hpp"

namespace brontal::platform {

namespace {
std::mutex g_mutex;
std::optional<std::optional<std::filesystem::path>> g_preset;
}  // namespace

void set_folder_chooser_result(std::optional<std::filesystem::path> picked) {
  std::lock_guard lk(g_mutex);
  // Sets the outer optional even when `picked` is nullopt, so a preset cancel stays distinct from
  // no preset.
  g_preset = std::move(picked);
}

void clear_folder_chooser_result() {
  std::lock_guard lk(g_mutex);
  g_preset.reset();
}

std::optional<std::optional<std::filesystem::path>> folder_chooser_preset() {
  std::lock_guard lk(g_mutex);
  return g_preset;
}

}  // namespace brontal::platform
