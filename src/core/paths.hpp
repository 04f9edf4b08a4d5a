#pragma once
#include <filesystem>
#include <functional>
#include <optional>

namespace brontal::core {

inline constexpr const char* kProjectWord = "brontal";

// The current user's home directory in the user database (empty when none). Replaceable in tests.
using UserHomeLookup = std::function<std::optional<std::filesystem::path>()>;
void set_user_home_lookup(UserHomeLookup lookup);  // empty function: the system's lookup
std::optional<std::filesystem::path> user_database_home();

// HOME when set and not empty, else the user database's entry when not empty.
std::optional<std::filesystem::path> home_dir();
// ".brontal" in the home directory, or relative to "." when none is known. Not created here.
std::filesystem::path product_data_dir();
// "brontal.json" in the product data directory.
std::filesystem::path product_config_path();
// "Resources" beside the executable's folder (bin/ and Resources/ side by side, as shipped).
std::filesystem::path resource_dir();

}  // namespace brontal::core
