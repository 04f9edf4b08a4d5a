#pragma once
// The fixed description of the application that the shell reads when it builds the app.
#include <string>
#include <vector>

namespace brontal::shell {

enum class TitleBarStyle { Visible, Overlay };

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Brontal";
  int width = 1010;
  int height = 900;
  bool center = true;
  bool resizable = true;
  bool devtools = true;
  bool hidden_title = true;
  TitleBarStyle title_bar_style = TitleBarStyle::Overlay;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool drag_drop_enabled = true;
};

// One capability: which windows and origins it applies to and the permissions it grants.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  bool local_only = true;  // the application's own page, no remote origins
  std::vector<std::string> permissions;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 text of a minisign public-key file
};

struct ApplicationContext {
  std::string product_name = "Brontal";
  std::string version = BRONTAL_VERSION;  // the build's project version
  std::string identifier = "app.brontal.desktop";
  std::string dev_url = "http://localhost:1420/";
  std::string frontend_dist = "../dist";
  std::vector<WindowConfig> windows{WindowConfig{}};
  std::vector<Capability> capabilities;
  std::vector<std::string> asset_scope;  // patterns such as "$HOME/**"
  bool asset_protocol_enabled = true;
  std::vector<std::string> icons;
  UpdaterConfig updater;
};

// The program's version (the project's version); in a unit of its own, so a test can link a
// program of another version.
std::string app_version();

ApplicationContext build_application_context();

}  // namespace brontal::shell
