/*
 * Pins what the shell lets a page do: the commands that the built-in application context grants to
 * a window, the addresses the opener accepts, and the values of the context itself. The policy
 * tests build a CommandPolicy from that context and a window label, then read the whole granted
 * set or the outcome of single checks. Expected values are written out here, so a changed grant or
 * setting fails until the test is changed with it.
 */
#include "shell/capability.hpp"

#include <gtest/gtest.h>

#include "shell/app_config.hpp"

namespace brontal::shell {
namespace {

TEST(CapabilityTest, MainCapabilityGrantsExactlyTheNineteenShellCommands) {
  auto ctx = build_application_context();
  CommandPolicy policy(ctx, "main");
  const std::set<std::string> expected = {
      "plugin:event|emit",          "plugin:event|emit_to",          "plugin:event|listen",
      "plugin:event|unlisten",      "plugin:opener|open_url",        "plugin:opener|reveal_item_in_dir",
      "plugin:process|exit",        "plugin:process|restart",        "plugin:updater|check",
      "plugin:updater|download",    "plugin:updater|download_and_install", "plugin:updater|install",
      "plugin:window|close",        "plugin:window|destroy",         "plugin:window|maximize",
      "plugin:window|minimize",     "plugin:window|set_title",       "plugin:window|start_dragging",
      "plugin:window|toggle_maximize"};
  // Whole sets are compared, so an extra grant fails just as a missing one does.
  EXPECT_EQ(policy.allowed(), expected);
}

TEST(CapabilityTest, ChecksCommandsByKind) {
  CommandPolicy policy(build_application_context(), "main");
  struct Case {
    const char* name;
    bool allowed;
  } cases[] = {
      {"get_openclaw_startup_status", true},  // application commands always pass
      {"abort_chat", true},
      {"plugin:window|start_dragging", true},
      {"plugin:app|version", false},
      {"plugin:opener|open_path", false},
      {"plugin:window|set_size", false},
      {"plugin:window", false},
      {"plugin:", false},
  };
  // A name without the "plugin:" prefix passes with no grant at all. With the prefix it has to be
  // granted, so the cut-off forms "plugin:window" and "plugin:" are refused too.
  for (const auto& c : cases) EXPECT_EQ(policy.check(c.name).has_value(), c.allowed) << c.name;
  EXPECT_EQ(policy.check("plugin:app|version").error(), "app.version not allowed. Command not found");
}

TEST(CapabilityTest, OtherWindowsGetNoShellCommands) {
  CommandPolicy policy(build_application_context(), "other");
  EXPECT_TRUE(policy.allowed().empty());
  EXPECT_FALSE(policy.check("plugin:window|close"));
  // The window label has no say over application commands: they pass even for a window that is
  // granted nothing.
  EXPECT_TRUE(policy.check("get_device_serial"));
}

TEST(CapabilityTest, UnknownPermissionsGrantNothing) {
  EXPECT_TRUE(resolve_permissions({"core:app:default", "opener:allow-open-path"}).empty());
  // Two identifiers give four commands, so a single identifier can stand for several.
  EXPECT_EQ(resolve_permissions({"core:event:allow-listen", "core:event:default"}).size(), 4u);
}

TEST(OpenerTest, OnlyWebMailAndPhoneAddresses) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://127.0.0.1:18889?token=x", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"mailto:someone@example.com", true},
      {"tel:+123456", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"--help", false},
      {"https://", false},
      {"ftp://example.com", false},
      {"https://example.com/\nsecond", false},
      {"https://example.com/\xC2\x85second", false},
      {"https://example.com/\xE2\x80\xA8second", false},
      {"https://example.com/\xE2\x80\xA9second", false},
      {"https://example.com/\xE2\x80\xA7\xC2\xA0" "caf\xC3\xA9", true},  // other text outside ASCII
      {"", false},
  };
  // Line breaks are refused outside ASCII too: the bytes C2 85, E2 80 A8 and E2 80 A9 are U+0085,
  // U+2028 and U+2029. Their neighbours U+2027 and U+00A0 pass, so the check has to match whole
  // characters and not a shared leading byte.
  for (const auto& c : cases) EXPECT_EQ(opener_allows(c.url), c.allowed) << c.url;
}

TEST(AppConfigTest, DescribesTheOneWindowAndScope) {
  auto ctx = build_application_context();
  EXPECT_EQ(ctx.product_name, "Brontal");
  EXPECT_EQ(ctx.version, "0.2.32");
  // ASSERT and not EXPECT, because windows[0] is read next and must exist.
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Brontal");
  EXPECT_EQ(w.width, 1010);
  EXPECT_EQ(w.height, 900);
  EXPECT_TRUE(w.center && w.resizable && w.devtools && w.hidden_title);
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::Overlay);
  ASSERT_EQ(ctx.capabilities.size(), 1u);
  EXPECT_EQ(ctx.capabilities[0].identifier, "main-capability");
  EXPECT_EQ(ctx.capabilities[0].permissions.size(), 12u);
  EXPECT_EQ(ctx.asset_scope.size(), 14u);
  EXPECT_EQ(ctx.asset_scope.front(), "$HOME/**");
  EXPECT_EQ(ctx.asset_scope.back(), "$LOCALDATA/**");
  EXPECT_EQ(ctx.icons.size(), 5u);
  ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
  EXPECT_TRUE(ctx.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(ctx.updater.endpoints[0].ends_with("/assets/update/update.json"));
  EXPECT_EQ(ctx.updater.pubkey.size(), 152u);
}

}  // namespace
}  // namespace brontal::shell
