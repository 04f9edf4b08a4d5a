#pragma once
// The system's dialogs over the window.
#include <filesystem>
#include <functional>
#include <optional>

#include <gtk/gtk.h>

#include "common/runtime.hpp"

namespace brontal::shell {

// The folder chooser: a dialog over `parent()`, shown on the main thread through `post`,
// answered to the waiting task when the user picks or cancels.
AsyncResult<std::optional<std::filesystem::path>> choose_folder_with_dialog(
    std::function<void(std::function<void()>)> post, std::function<GtkWindow*()> parent);

}  // namespace brontal::shell
