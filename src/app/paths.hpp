#pragma once
#include <filesystem>
#include <optional>

namespace brontal::app {

inline constexpr const char* kProjectWord = "brontal";

// HOME when set and not empty, else the user database's entry when not empty.
std::optional<std::filesystem::path> home_dir();
// ".brontal" in the home directory, or relative to "." when none is known. Not created here.
std::filesystem::path product_data_dir();
// "brontal.json" in the product data directory.
std::filesystem::path product_config_path();

}  // namespace brontal::app
