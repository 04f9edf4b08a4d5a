/*
 * Checks how the process-wide model selection is loaded and reported from two files, the gateway
 * configuration and the product's own store. At start-up an existing gateway file wins, even an
 * empty object; without one the store is tried, and with neither the values in memory stay.
 * Whatever the gateway file leaves out is mostly filled from memory, so what was applied before a
 * load shows in its result. The fixture therefore resets the values both before and after each
 * test.
 */
#include "openclaw/model_settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/fs.hpp"
#include "core/paths.hpp"
#include "openclaw/config.hpp"
#include "openclaw/model_store.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace brontal::openclaw {
namespace {

// home_ is a member, so it is set up before SetUp creates the product directory and outlives
// TearDown.
class ModelSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apply_model_settings({"kv", "", "", "", ""});
    ASSERT_TRUE(create_dirs(core::product_data_dir()));
  }
  void TearDown() override { apply_model_settings({"kv", "", "", "", ""}); }
  void put_openclaw(const json& v) { ASSERT_TRUE(write_json_file(openclaw_config_path(), v)); }
  static UserModelConfig current() {
    return {get_model_provider_key(), get_model_id(), get_model_name(), get_api_key(), get_base_url()};
  }
  // Builds {"agents":{"defaults":{"model":{"primary":ref}}}}. The doubled braces make each level
  // an object with one pair; a single pair of braces would give an array.
  static json primary(const std::string& ref) { return {{"agents", {{"defaults", {{"model", {{"primary", ref}}}}}}}}; }

  test::TempHome home_;
};

TEST_F(ModelSettingsTest, NothingOnDiskKeepsTheDefaults) {
  test::LogCapture logs;
  load_model_settings_from_openclaw();
  EXPECT_TRUE(logs.contains("[ModelConfig] No .openclaw.json found, using in-memory defaults"));
  EXPECT_EQ(get_model_config(), json::parse(R"({"provider_key":"kv","model_id":"","model_name":"","api_key":"",
      "base_url":"","official_provider":null,"custom_models":[]})"));
}

TEST_F(ModelSettingsTest, SelectionFromTheGatewayConfiguration) {
  // The five values differ from each other and from the file's, so each expected field shows where
  // it came from.
  apply_model_settings({"old", "cur-id", "cur-name", "cur-key", "cur-url"});
  struct Case {
    json config;
    UserModelConfig expected;
  };
  json kv_x = primary("  kv/X  ");
  kv_x["models"] = {
      {"providers", {{"kv", {{"apiKey", "K"}, {"baseUrl", "U"}, {"models", {{{"id", "X"}, {"name", "N"}}}}}}}}};
  json vendor = primary("p/m");
  vendor["models"] = {{"providers", {{"p", {{"apiKey", ""}, {"models", {{{"id", " v/m2 "}, {"name", "  "}}}}}}}}};
  // After the provider is split off, a vendor prefix is dropped too: "p/v/m" gives p and m.
  // Without a provider the fallback is kv, not "old" from memory. A blank reference keeps cur-id,
  // yet the name becomes cur-id and not cur-name. In the vendor case the listed " v/m2 " yields m2
  // in place of m, the empty apiKey clears the key, and the absent baseUrl keeps cur-url.
  const Case cases[] = {
      {kv_x, {"kv", "X", "N", "K", "U"}},
      {primary("p/v/m"), {"p", "m", "m", "cur-key", "cur-url"}},  // only the first "/" splits
      {primary("/m"), {"kv", "m", "m", "cur-key", "cur-url"}},
      {primary("m"), {"kv", "m", "m", "cur-key", "cur-url"}},
      {primary("p/"), {"p", "", "", "cur-key", "cur-url"}},
      {primary("  "), {"kv", "cur-id", "cur-id", "cur-key", "cur-url"}},
      {vendor, {"p", "m2", "m2", "", "cur-url"}},
      {json::object(), {"kv", "cur-id", "cur-id", "cur-key", "cur-url"}},
      {json::array({1}), {"kv", "cur-id", "cur-id", "cur-key", "cur-url"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.dump());
    put_openclaw(c.config);
    EXPECT_EQ(read_user_model_config(), c.expected);
  }
}

TEST_F(ModelSettingsTest, ReportedSelectionComesFromTheFileWhenThereIsOne) {
  apply_model_settings({"mem", "mem-id", "mem-name", "mem-key", "mem-url"});
  json r = get_model_config();
  EXPECT_EQ(r["provider_key"], "mem");
  EXPECT_EQ(r["model_name"], "mem-name");
  put_openclaw(primary("p/v/m"));
  r = get_model_config();
  EXPECT_EQ(r["provider_key"], "p");
  EXPECT_EQ(r["model_id"], "m");
  EXPECT_EQ(r["api_key"], "mem-key");
}

TEST_F(ModelSettingsTest, StartupLoadPrefersTheGatewayConfigurationOverTheStore) {
  // The kv entry has a key and address but no model, so it offers no selection; the row under c
  // supplies id, model id, name, key and address.
  ASSERT_TRUE(write_file_atomic(
      core::product_config_path(),
      R"({"providers":{"kv":{"api_key":"K","base_url":"U"},"c":{"models":[["i","m","n","k","u"]]}}})"));
  {
    test::LogCapture logs;
    load_model_settings_from_openclaw();
    EXPECT_TRUE(logs.contains("[ModelConfig] Restored from Kavri local model state"));
    EXPECT_EQ(current(), (UserModelConfig{"c", "m", "n", "k", "u"}));
  }
  // Without this reset the values restored from c would fill the gaps of the next load and hide
  // which file was used.
  apply_model_settings({"kv", "", "", "", ""});
  put_openclaw(json::object());
  test::LogCapture logs;
  load_model_settings_from_openclaw();
  EXPECT_TRUE(logs.contains("[ModelConfig] Loaded from .openclaw.json"));
  EXPECT_EQ(current(), (UserModelConfig{"kv", "", "", "", ""}));

  // The selection now follows the gateway file, while the provider lists in the same report still
  // come from the store.
  json r = get_model_config();
  EXPECT_EQ(r["official_provider"], json::parse(R"({"api_key":"K","base_url":"U","models":[]})"));
  EXPECT_EQ(r["custom_models"], json::parse(R"([{"id":"i","provider_key":"c","model_id":"m","model_name":"n",
      "api_key":"k","base_url":"u"}])"));
}

// A file nested far too deep is unreadable like any torn file: the start-up load lives through it.
TEST_F(ModelSettingsTest, DeeplyNestedFilesReadAsUnparsable) {
  // Each opened level is closed again, so the text is well-formed JSON and its depth alone makes
  // it unreadable.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "{\"providers\":";
  deep += "1";
  deep.append(100000, '}');
  apply_model_settings({"mem", "mem-id", "mem-name", "mem-key", "mem-url"});
  ASSERT_TRUE(write_file_atomic(openclaw_config_path(), deep));
  ASSERT_TRUE(write_file_atomic(core::product_config_path(), deep));

  load_model_settings_from_openclaw();
  // The gateway file exists, so it is treated like an empty object: the provider falls back to kv
  // and the name to the id. The config and store readers return empty values for such a file,
  // while the token reader reports the parse error.
  EXPECT_EQ(current(), (UserModelConfig{"kv", "mem-id", "mem-id", "mem-key", "mem-url"}));
  EXPECT_EQ(read_openclaw_config_json(openclaw_config_path()), json::object());
  EXPECT_EQ(read_kavri_model_state_from(core::product_config_path()), KavriModelState{});
  auto token = read_gateway_auth_token_from_config(openclaw_config_path());
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().starts_with("Failed to parse OpenClaw config ")) << token.error();
  EXPECT_NE(token.error().find("nesting deeper than"), std::string::npos) << token.error();
}

// The writer alternates between a string long enough to need the heap and a short one, so an
// unguarded read could meet a half-replaced value. Empty is allowed because the reader may run
// before the first write.
TEST_F(ModelSettingsTest, ValuesAreReadAndReplacedOneAtATime) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      auto id = get_model_id();
      EXPECT_TRUE(id.empty() || id == "a-long-model-id-that-needs-a-heap-buffer" || id == "b");
    }
  });
  for (int i = 0; i < 2000; ++i) set_model_id(i % 2 ? "b" : "a-long-model-id-that-needs-a-heap-buffer");
  // Must come before join, since the reader loops until it sees the flag.
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace brontal::openclaw
