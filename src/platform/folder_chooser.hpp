#pragma once
// A preset answer for the folder chooser, so drivers and tests never open a dialog.
#include <filesystem>
#include <optional>

namespace brontal::platform {

// picked: the folder the chooser returns; nullopt: the user cancels.
void set_folder_chooser_result(std::optional<std::filesystem::path> picked);
void clear_folder_chooser_result();
// Outer nullopt: no preset, the real chooser runs.
std::optional<std::optional<std::filesystem::path>> folder_chooser_preset();

}  // namespace brontal::platform

#include <functional>

#include "common/runtime.hpp"

namespace brontal::platform {

// The system's folder chooser, installed by the window build: the chosen folder, nullopt when
// the user cancels, or why it could not be shown.
using FolderChooser = std::function<AsyncResult<std::optional<std::filesystem::path>>()>;
void set_folder_chooser(FolderChooser chooser);
// The preset when one is set, else the installed chooser; with neither it fails with
// "folder chooser unavailable".
AsyncResult<std::optional<std::filesystem::path>> choose_folder();

}  // namespace brontal::platform
