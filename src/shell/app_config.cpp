/*
 * Fills in the fixed description of the application: its one window, the permissions of that
 * window, the folders the asset protocol may serve, the icons and the update source. Several
 * values repeat the defaults of the structs, so a change here wins over the header.
 */
#include "shell/app_config.hpp"

namespace brontal::shell {

namespace {
// The release signing key's public half (base64 of its minisign key file, key id
// C91CD9E606AE27FB); the secret half is kept by the release managers, outside the repository.
constexpr const char* kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzkxQ0Q5RTYwNkFFMjdGQgpSV1Q3SjY0RzV0a2N5"
    "WS9WQUdqWFIwS0pPS1ArblRrYXZPa2d2emFOUGg3R05rQ3FIaGI1d1VuKwo=";
}  // namespace

ApplicationContext build_application_context() {
  ApplicationContext ctx;
  ctx.product_name = "Brontal";
  // Replaces the version text that the header gives as default.
  ctx.version = app_version();
  ctx.identifier = "app.brontal.desktop";
  ctx.dev_url = "http://localhost:1420/";
  ctx.frontend_dist = "../dist";

  // Fields not set here, such as closable or drag_drop_enabled, keep their defaults from
  // WindowConfig.
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Brontal";
  main.width = 1010;
  main.height = 900;
  main.center = true;
  main.resizable = true;
  main.devtools = true;
  main.hidden_title = true;
  main.title_bar_style = TitleBarStyle::Overlay;
  // Replaces the default list, which already holds one window, so there is still just one.
  ctx.windows = {main};

  // The window name must match main.label above, or the permissions would apply to no window.
  ctx.capabilities = {Capability{
      .identifier = "main-capability",
      .windows = {"main"},
      .local_only = true,
      .permissions = {"core:window:allow-start-dragging", "core:window:allow-minimize",
                      "core:window:allow-maximize", "core:window:allow-close",
                      "core:window:allow-destroy", "core:window:allow-toggle-maximize",
                      "core:window:allow-set-title", "core:event:allow-listen", "core:event:default",
                      "opener:default", "updater:default", "process:default"},
  }};

  ctx.asset_protocol_enabled = true;
  // Each name must be one that scope_pattern_base knows; from_patterns drops a pattern without a
  // base silently.
  ctx.asset_scope = {"$HOME/**",      "$TEMP/**",    "$DOWNLOAD/**",     "$DOCUMENT/**", "$DESKTOP/**",
                     "$PICTURE/**",   "$VIDEO/**",   "$AUDIO/**",        "$APPDATA/**",  "$APPLOCALDATA/**",
                     "$APPCACHE/**",  "$APPLOG/**",  "$CACHE/**",        "$LOCALDATA/**"};

  ctx.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
               "icons/icon.ico"};

  ctx.updater.endpoints = {"https://updates.brontal.app/assets/update/update.json"};
  ctx.updater.pubkey = kUpdaterPubkey;
  return ctx;
}

}  // namespace brontal::shell
