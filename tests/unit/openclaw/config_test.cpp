/*
 * Tests how the OpenClaw configuration is built, combined with an earlier one, written and read
 * back, and what the gateway token, the Feishu settings file and the website opener make of it.
 * The in-memory tests build a fresh document with build_config_json and then let
 * preserve_existing_config_sections copy chosen parts of an old document into it. The file tests
 * construct a TempHome first and go through the same path functions as the code under test, so
 * what one step writes is what the next call reads. The order of steps inside those tests
 * therefore matters.
 */
#include "openclaw/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/fs.hpp"
#include "common/mask.hpp"
#include "core/paths.hpp"
#include "support/log_capture.hpp"
#include "support/recording_backend.hpp"
#include "support/temp_home.hpp"

namespace brontal::openclaw {
namespace {

// The 07777 mask strips the file type, so a regular file's 0100600 becomes 0600, and keeps the
// setuid, setgid and sticky bits. A failed stat yields 0, which makes a missing file show up as a
// plain mismatch.
mode_t file_mode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Fixes the arguments that the callers do not vary. The API key and base URL are padded with
// blanks on purpose, so that callers can check that they come out as "K" and "U". The nullopt
// leaves the default system prompt in place.
json build(const std::string& provider, const std::string& id, const std::string& name = "") {
  return build_config_json("/w", "tok", provider, id, name, " K ", " U ", std::nullopt);
}

// Compares the entire text, so an added key, a changed default or a different key order fails
// here. The port appears three times in the expected text, in gateway.port and in both allowed
// origins, and the three must change together. The text ends at the closing brace, without a
// newline.
TEST(BuildConfig, FreshLayoutAndTextForm) {
  json c = build_config_json("/home/u/.brontal/workspace", "T", "p", "m", "M", "k", "u", std::nullopt);
  EXPECT_EQ(to_pretty_text(c), R"({
  "agents": {
    "defaults": {
      "compaction": {
        "memoryFlush": {
          "systemPrompt": "请使用中文进行所有对话和回复。"
        }
      },
      "maxConcurrent": 4,
      "model": {
        "primary": "p/m"
      },
      "subagents": {
        "maxConcurrent": 8
      },
      "workspace": "/home/u/.brontal/workspace"
    }
  },
  "channels": {},
  "gateway": {
    "auth": {
      "mode": "token",
      "token": "T"
    },
    "bind": "loopback",
    "controlUi": {
      "allowedOrigins": [
        "http://127.0.0.1:18889",
        "http://localhost:18889"
      ],
      "dangerouslyDisableDeviceAuth": true
    },
    "http": {
      "endpoints": {
        "chatCompletions": {
          "enabled": true
        }
      }
    },
    "mode": "local",
    "port": 18889,
    "tailscale": {
      "mode": "off",
      "resetOnExit": false
    }
  },
  "messages": {
    "ackReactionScope": "group-mentions"
  },
  "models": {
    "mode": "merge",
    "providers": {
      "p": {
        "api": "openai-completions",
        "apiKey": "k",
        "baseUrl": "u",
        "models": [
          {
            "id": "m",
            "input": [
              "text",
              "image"
            ],
            "name": "M"
          }
        ]
      }
    }
  },
  "plugins": {
    "entries": {},
    "slots": {
      "memory": "none"
    }
  },
  "session": {
    "dmScope": "per-channel-peer"
  },
  "skills": {
    "install": {
      "nodeManager": "npm"
    }
  }
})");
}

// Provider, id and name are trimmed before use. The id loses its part up to the first slash, the
// provider takes that place in the primary reference, and a blank name falls back to the shortened
// id.
TEST(BuildConfig, DerivedProviderModelAndName) {
  struct Case {
    const char* provider;
    const char* id;
    const char* name;
    const char* primary;  // nullptr: no model object, no provider
    const char* provider_key;
    const char* model_name;
  };
  // "a/b/c" with provider "p" gives "p/b/c", so one segment goes and later slashes stay. A blank
  // provider becomes "kv". "x/" has nothing left after the slash and counts as no model, just like
  // an id made of blanks.
  const Case cases[] = {
      {"  ", "m-1", "", "kv/m-1", "kv", "m-1"},    {"p", "vendor/m-1", "", "p/m-1", "p", "m-1"},
      {"p", "a/b/c", " N ", "p/b/c", "p", "N"},    {" p ", " m ", "", "p/m", "p", "m"},
      {"p", "x/", "n", nullptr, nullptr, nullptr}, {"p", "  ", "n", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + "|" + c.id);
    json cfg = build(c.provider, c.id, c.name);
    // Indexing a mutable json inserts null for a missing key, so the later comparison with an
    // empty object also proves that the builder wrote "providers" itself.
    const json& providers = cfg["models"]["providers"];
    // Without a usable model, both the model object and the provider entry are left out. The loop
    // moves on here because at() below would throw on the empty object.
    if (!c.primary) {
      EXPECT_FALSE(find_pointer(cfg, "/agents/defaults/model"));
      EXPECT_EQ(providers, json::object());
      continue;
    }
    EXPECT_EQ(*string_at(cfg, "/agents/defaults/model/primary"), c.primary);
    ASSERT_EQ(providers.size(), 1u);
    const json& p = providers.at(c.provider_key);
    EXPECT_EQ(p["apiKey"], "K");
    EXPECT_EQ(p["baseUrl"], "U");
    EXPECT_EQ(p["models"][0]["name"], c.model_name);
  }
  // The gateway token keeps its surrounding blanks, unlike the API key and base URL above. A given
  // prompt replaces the default one.
  json custom = build_config_json("/w", " t ", "p", "m", "", "", "", std::string("P"));
  EXPECT_EQ(*string_at(custom, "/gateway/auth/token"), " t ");
  EXPECT_EQ(*string_at(custom, "/agents/defaults/compaction/memoryFlush/systemPrompt"), "P");
}

// The sections follow different rules: agents and plugins are merged key by key with new values
// winning, tools and approvals are carried over, and gateway, models and session stay as freshly
// built.
TEST(PreserveSections, CarriesUserSectionsOverAndRenewsTheRest) {
  json old = {
      {"agents", {{"defaults", {{"model", {{"primary", "old/x"}, {"fallbacks", {"a/b"}}}}, {"extra", 1}}}}},
      {"channels", {{"feishu", {{"enabled", true}}}}},
      {"plugins", {{"entries", {{"feishu", {{"enabled", true}}}}}, {"slots", {{"memory", "lancedb"}}}}},
      {"tools", {{"exec", {{"security", "deny"}}}}},
      {"approvals", {{"exec", {{"enabled", true}}}}},
      {"gateway", {{"port", 1}, {"custom", true}}},
      {"models", {{"providers", {{"old", json::object()}}}}},
      {"session", {{"dmScope", "main"}}},
      {"hooks", {{"x", 1}}},
  };
  json fresh = build("p", "m");
  // Copied before the merge because preserve_existing_config_sections edits its second argument in
  // place; afterwards there would be nothing independent to compare with.
  json expected_gateway = fresh["gateway"], expected_models = fresh["models"], expected_session = fresh["session"];
  preserve_existing_config_sections(old, fresh);

  // Both sides have a model object, so the merge goes inside it: the new primary stays, and the
  // fallbacks, which the fresh build lacks, come from the old one.
  EXPECT_EQ(*string_at(fresh, "/agents/defaults/model/primary"), "p/m");
  EXPECT_EQ(*find_pointer(fresh, "/agents/defaults/model/fallbacks"), json({"a/b"}));
  EXPECT_EQ(*find_pointer(fresh, "/agents/defaults/extra"), 1);
  EXPECT_EQ(*find_pointer(fresh, "/channels/feishu/enabled"), true);
  EXPECT_EQ(*find_pointer(fresh, "/plugins/entries/feishu/enabled"), true);
  // The builder sets this slot to "none", and that beats the old "lancedb" even though the plugin
  // entries next to it survive.
  EXPECT_EQ(*string_at(fresh, "/plugins/slots/memory"), "none");
  EXPECT_EQ(fresh["tools"], old["tools"]);
  EXPECT_EQ(fresh["approvals"], old["approvals"]);
  EXPECT_EQ(fresh["gateway"], expected_gateway);
  EXPECT_EQ(fresh["models"], expected_models);
  EXPECT_EQ(fresh["session"], expected_session);
  // Unknown top-level sections such as "hooks" are dropped, so a new section that must survive a
  // rewrite has to be added to the carried ones. contains() is used because indexing would create
  // the key.
  EXPECT_FALSE(fresh.contains("hooks"));
  // Carried keys land in byte order among the new ones.
  std::string text = to_pretty_text(fresh["agents"]["defaults"]);
  EXPECT_LT(text.find("\"compaction\""), text.find("\"extra\""));
  EXPECT_LT(text.find("\"extra\""), text.find("\"maxConcurrent\""));
}

// "x/" yields no model, so the fresh document has no primary to defend and the old "kv/old" fills
// the gap.
TEST(PreserveSections, OldModelSurvivesWhenTheNewOneHasNone) {
  json old = {{"agents", {{"defaults", {{"model", {{"primary", "kv/old"}}}}}}}};
  json fresh = build("p", "x/");
  preserve_existing_config_sections(old, fresh);
  EXPECT_EQ(*string_at(fresh, "/agents/defaults/model/primary"), "kv/old");
}

// A config file may hold any JSON value, so an old document that is an array, string, null or
// number must leave the fresh one untouched. A target that is not an object is left alone as well.
TEST(PreserveSections, NonObjectsChangeNothing) {
  const json fresh_before = build("p", "m");
  for (const json& old : {json::array({1, 2}), json("text"), json(nullptr), json(3)}) {
    json fresh = fresh_before;
    preserve_existing_config_sections(old, fresh);
    EXPECT_EQ(fresh, fresh_before);
  }
  json not_object = json::array();
  preserve_existing_config_sections(json{{"tools", 1}}, not_object);
  EXPECT_EQ(not_object, json::array());
}

// The merge descends only where both sides hold an object under the same key. Elsewhere the
// target's value stays whole: [1,2] against [3] remains [1,2], and a text against an object
// remains the text. A key missing from the target is copied with its full subtree, like "y" in the
// third case.
TEST(MergeMissing, NewValuesWinAndOnlyMissingKeysReturn) {
  struct Case {
    json target, source, expected;
  };
  const Case cases[] = {
      {{{"a", 1}}, {{"a", 2}, {"b", 3}}, {{"a", 1}, {"b", 3}}},
      {{{"a", {1, 2}}}, {{"a", {3}}}, {{"a", {1, 2}}}},
      {{{"a", {{"x", 1}}}}, {{"a", {{"x", 2}, {"y", {{"z", 3}}}}}}, {{"a", {{"x", 1}, {"y", {{"z", 3}}}}}}},
      {{{"a", "text"}}, {{"a", {{"x", 1}}}}, {{"a", "text"}}},
      {{{"a", {{"x", 1}}}}, {{"a", "text"}}, {{"a", {{"x", 1}}}}},
      {json::array(), {{"a", 1}}, json::array()},
      {{{"a", 1}}, json::array({1}), {{"a", 1}}},
  };
  for (const auto& c : cases) {
    // The merge changes its first argument, so it works on a copy and the failure message can
    // still print the original target.
    json t = c.target;
    merge_missing_recursive(t, c.source);
    EXPECT_EQ(t, c.expected) << c.target << " <- " << c.source;
  }
}

// A missing file and broken JSON both give an empty object, so a caller cannot tell them apart.
// Valid JSON of another type comes back as it is, which means callers must check for an object
// before looking up keys.
TEST(ReadConfigJson, AnyValueOrEmptyObject) {
  test::TempHome home;
  fs::path p = home.path() / "c.json";
  EXPECT_EQ(read_openclaw_config_json(p), json::object());
  ASSERT_TRUE(write_file_atomic(p, "[1,2]"));
  EXPECT_EQ(read_openclaw_config_json(p), json::array({1, 2}));
  ASSERT_TRUE(write_file_atomic(p, "{not json"));
  EXPECT_EQ(read_openclaw_config_json(p), json::object());
}

// Failures are reported by stage: reading the file, parsing it, then finding the token.
TEST(ReadGatewayToken, TrimmedNonEmptyStringOrError) {
  test::TempHome home;
  fs::path p = home.path() / ".openclaw.json";
  std::string pt = p.string();
  EXPECT_EQ(read_gateway_auth_token_from_config(p).error(),
            "Failed to read OpenClaw config " + pt + ": No such file or directory");
  // The parser's own wording follows the prefix, so only the prefix is compared.
  ASSERT_TRUE(write_file_atomic(p, "{"));
  auto bad = read_gateway_auth_token_from_config(p);
  EXPECT_TRUE(bad.error().starts_with("Failed to parse OpenClaw config " + pt + ": ")) << bad.error();
  // The byte 0xFF cannot occur in UTF-8. It is reported as a read failure, before the parser gets
  // to see the text.
  ASSERT_TRUE(write_file_atomic(p, "{\"gateway\":{\"auth\":{\"token\":\"t\xff\"}}}"));
  EXPECT_EQ(read_gateway_auth_token_from_config(p).error(),
            "Failed to read OpenClaw config " + pt + ": stream did not contain valid UTF-8");

  // A number, a blank string, an absent key and a top-level array all end in the same "Missing"
  // error. A usable token is returned trimmed: "  abc \n" becomes "abc".
  struct Case {
    json config;
    const char* token;  // nullptr: missing
  };
  const Case cases[] = {
      {{{"gateway", {{"auth", {{"token", "  abc \n"}}}}}}, "abc"},
      {{{"gateway", {{"auth", {{"token", 123}}}}}}, nullptr},
      {{{"gateway", {{"auth", {{"token", "   "}}}}}}, nullptr},
      {{{"gateway", {{"auth", json::object()}}}}, nullptr},
      {json::array(), nullptr},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_json_file(p, c.config));
    auto t = read_gateway_auth_token_from_config(p);
    if (c.token) {
      // With value_or, an unexpected error shows up as a mismatch instead of an access to a value
      // that is not there.
      EXPECT_EQ(t.value_or("<error>"), c.token);
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error(), "Missing gateway.auth.token in OpenClaw config " + pt);
    }
  }
}

// With no config stored yet, two calls must differ, and each result is 48 lowercase hex digits.
// Once a config holds a token that is not blank, that token is returned instead.
TEST(GatewayToken, KeepsTheStoredTokenElseDrawsARandomOne) {
  test::TempHome home;
  test::LogCapture logs;
  std::string a = generate_gateway_token();
  std::string b = generate_gateway_token();
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  ASSERT_TRUE(create_dirs(core::product_data_dir()));

  // What the configuration writers do: token, build, carry over, write. Two writes, one token.
  for (int i = 0; i < 2; ++i) {
    json fresh = build_config_json("/w", generate_gateway_token(), "p", "m", "", "", "", std::nullopt);
    // The carry-over does not copy the gateway section. The token survives the second pass only
    // because generate_gateway_token reads the stored file before the new text replaces it.
    preserve_existing_config_sections(read_openclaw_config_json(openclaw_config_path()), fresh);
    ASSERT_TRUE(write_json_file(openclaw_config_path(), fresh));
  }
  std::string stored = *string_at(read_openclaw_config_json(openclaw_config_path()), "/gateway/auth/token");
  EXPECT_EQ(generate_gateway_token(), stored);

  ASSERT_TRUE(
      write_json_file(openclaw_config_path(), {{"gateway", {{"auth", {{"token", " spaced-token-0123456789 "}}}}}}));
  // Here the stored token comes back with its blanks, while read_gateway_auth_token_from_config
  // trims. Blanks matter only for deciding whether a token exists, so " " below leads to a new
  // random one.
  EXPECT_EQ(generate_gateway_token(), " spaced-token-0123456789 ");
  ASSERT_TRUE(write_json_file(openclaw_config_path(), {{"gateway", {{"auth", {{"token", " "}}}}}}));
  EXPECT_EQ(generate_gateway_token().size(), 48u);

  EXPECT_GE(logs.index_of("[OpenClaw] Using existing gateway token: " + mask_secret(stored)), 0);
  // Neither stored token may appear in full in the captured messages. The second search leaves out
  // the surrounding blanks, so a trimmed copy would be caught too.
  for (const auto& m : logs.messages()) {
    EXPECT_EQ(m.find(stored), std::string::npos) << m;
    EXPECT_EQ(m.find("spaced-token-0123456789"), std::string::npos) << m;
  }
}

TEST(WriteJsonFile, SortedTextOwnerOnlyAndNoLeftovers) {
  test::TempHome home;
  fs::path p = home.path() / "x.json";
  // Starts from an existing file with wider permissions, to show that the rewrite does not take
  // over the old mode.
  ASSERT_TRUE(write_file_atomic(p, "old", 0644));
  ASSERT_EQ(file_mode(p), 0644u);
  ::umask(0);
  // The umask is 0 during this call, so the 0600 checked below must come from the writer and not
  // from bits the process masks off.
  ASSERT_TRUE(write_json_file(p, {{"b", 1}, {"a", {{"d", 2}, {"C", 3}}}}));
  ::umask(022);
  EXPECT_EQ(file_mode(p), 0600u);
  // Keys are sorted by byte value, which puts "C" (0x43) before "d" (0x64).
  EXPECT_EQ(*read_file(p), "{\n  \"a\": {\n    \"C\": 3,\n    \"d\": 2\n  },\n  \"b\": 1\n}");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.path())) ++entries;
  // A temporary file left beside the target would raise the count to two.
  EXPECT_EQ(entries, 1u);
}

// All three fields must be present with the right type, and a repeated "appId" is refused even
// though a lenient parser would take one of the values. Unknown keys are accepted, and so is a
// different field order.
TEST(FeishuConfigFile, StrictReadingAndMemberOrderWriting) {
  test::TempHome home;
  EXPECT_FALSE(get_feishu_config());
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {R"({"appId":"a","appSecret":"s","enabled":true})", true},
      {R"({"enabled":true,"appSecret":"s","appId":"a","other":[1]})", true},
      {R"({"appId":"a","appSecret":"s"})", false},
      {R"({"appId":"a","appSecret":"s","enabled":true,"appId":"b"})", false},
      {R"({"appId":"a","appSecret":"s","enabled":"yes"})", false},
      {R"({"appId":null,"appSecret":"s","enabled":true})", false},
      {R"(["a","s",true])", false},
      {R"(not json)", false},
  };
  ASSERT_TRUE(create_dirs(core::product_data_dir()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(write_file_atomic(feishu_config_path(), c.text));
    auto got = get_feishu_config();
    EXPECT_EQ(got.has_value(), c.valid);
    if (got) EXPECT_EQ(*got, (FeishuConfig{"a", "s", true}));
  }

  std::error_code ec;
  // Removing the directory makes the following write prove that it creates the directory itself.
  fs::remove_all(core::product_data_dir(), ec);
  test::LogCapture logs;
  ASSERT_TRUE(write_feishu_config_to_file({"id", "secret", false}));
  EXPECT_EQ(*read_file(feishu_config_path()),
            "{\n  \"appId\": \"id\",\n  \"appSecret\": \"secret\",\n  \"enabled\": false\n}");
  EXPECT_EQ(file_mode(feishu_config_path()), 0600u);
  EXPECT_TRUE(logs.contains("[Feishu] Config saved to: \"" + feishu_config_path().string() + "\""));
  // A disabled entry is still returned as a config; "enabled": false is not the same as having
  // none.
  EXPECT_EQ(get_feishu_config(), (FeishuConfig{"id", "secret", false}));
}

// A regular file in place of the directory makes its creation fail even for root, which a
// permission-based setup would not.
TEST(FeishuConfigFile, DirectoryFailureIsReported) {
  test::TempHome home;
  ASSERT_TRUE(write_file_atomic(core::product_data_dir(), "a file where the folder should be"));
  auto r = write_feishu_config_to_file({"a", "b", true});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to create config dir: ")) << r.error();
}

// Each step removes the cause of the previous error, so the next check becomes visible: config
// file, token, URL, then the opener itself.
TEST(OpenOfficialWebsite, ErrorsInOrder) {
  test::TempHome home;
  test::RecordingBackend backend;
  auto handle = test::make_test_handle(backend);
  // The URL is empty here as well, yet the config error is reported, which shows that the config
  // is read first.
  auto r = open_official_website(handle, "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to read OpenClaw config ")) << r.error();

  ASSERT_TRUE(create_dirs(core::product_data_dir()));
  ASSERT_TRUE(write_json_file(openclaw_config_path(), json::object()));
  EXPECT_EQ(open_official_website(handle, "").error(),
            "Missing gateway.auth.token in OpenClaw config " + openclaw_config_path().string());

  ASSERT_TRUE(write_json_file(openclaw_config_path(), {{"gateway", {{"auth", {{"token", "T"}}}}}}));
  EXPECT_EQ(open_official_website(handle, " \t ").error(), "Official website URL is empty");
  backend.fail_open_with("no handler");
  // The blanks around the URL are trimmed, and "/" and "?token=T" are added before it reaches the
  // backend. The backend's reason ends the message.
  EXPECT_EQ(open_official_website(handle, " http://localhost:18889 ").error(),
            "Failed to open official website http://localhost:18889/?token=T: no handler");
}

}  // namespace
}  // namespace brontal::openclaw
