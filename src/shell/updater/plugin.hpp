#pragma once
// The updater's shell commands: "plugin:updater|check", "|download", "|install" and
// "|download_and_install". A check offers an update only when the manifest's version is newer
// than the running one; nothing is installed unless its signature verifies against the
// configured key, on the very bytes that are installed.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/timings.hpp"
#include "core/dispatcher.hpp"

namespace brontal::shell {
struct ApplicationContext;
}

namespace brontal::shell::updater {

// Download progress goes to the page as this event: {"rid", "event": "Started" | "Progress" |
// "Finished", "data": {"contentLength"} | {"chunkLength"}}.
inline constexpr const char* kDownloadProgressEvent = "updater-download-progress";

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public-key file
  std::string current_version;
  bool allow_http = false;  // plain http only for a test endpoint
  std::filesystem::path executable;
  std::vector<std::string> platform_keys;
  std::chrono::milliseconds check_timeout = timing(Timing::UpdaterCheckTimeout);
};

// The application's endpoint and key. An automation build also takes a test endpoint and key
// from BRONTAL_UPDATER_ENDPOINT and BRONTAL_UPDATER_PUBKEY; a release build reads neither.
UpdaterSettings updater_settings(const ApplicationContext& context);

// The updater's commands as the page sees them.
std::vector<core::CommandInfo> command_infos();

class UpdaterPlugin {
 public:
  using Reply = std::function<void(bool ok, ordered_json value)>;
  using Emit = std::function<void(const std::string& event, const ordered_json& payload)>;

  UpdaterPlugin(UpdaterSettings settings, Emit emit);
  // Abandons running transfers, so the exit does not wait for them.
  ~UpdaterPlugin();
  UpdaterPlugin(const UpdaterPlugin&) = delete;
  UpdaterPlugin& operator=(const UpdaterPlugin&) = delete;

  // Takes the call when it is one of the updater's commands (answered later, from the run
  // time); false for every other name.
  bool handle(const std::string& name, const json& args, const Reply& reply);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace brontal::shell::updater
