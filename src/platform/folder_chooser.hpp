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
