/*
 * Combines the gateway configuration with the approvals document and checks the policy and the
 * full settings that result. The tests also cover the two inputs themselves: loading the approvals
 * document from disk and reading a config.get payload into optional fields. Bad values inside an
 * input mostly fall back to a default, whereas an unreadable file or a payload of the wrong type
 * gives an error text.
 */
#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "security/config_snapshot.hpp"
#include "security/derive.hpp"
#include "security/exec_approvals.hpp"
#include "support/temp_home.hpp"

namespace brontal::security {
namespace {

// Security ranks deny over allowlist over full, and ask ranks always over on-miss over off; the
// higher rank wins whichever side it comes from. With "FULL" and 7 in the configuration, both
// count as defaults (allowlist, on-miss), so the document's "off" is weaker and changes nothing.
// Words are trimmed but case matters, so "Deny" is unusable.
TEST(ExecPolicy, StricterSecurityAndStrongerAskWin) {
  struct Case {
    const char* config;  // nullptr: no configuration known
    const char* approvals;
    ExecPolicyWords expected;
  } cases[] = {
      {nullptr, R"({"version":1,"agents":{}})", {"allowlist", "on-miss"}},
      {R"({"tools":{"exec":{"security":"full"}}})", R"({"defaults":{"security":"deny"}})", {"deny", "on-miss"}},
      {R"({"tools":{"exec":{"ask":"off"}}})", R"({"defaults":{"ask":"always"}})", {"allowlist", "always"}},
      {R"({"tools":{"exec":{"security":"full","ask":"off"}}})", "{}", {"full", "off"}},
      {R"({"tools":{"exec":{"security":"full","ask":"off"}}})", R"({"defaults":{"security":" full ","ask":"\toff"}})",
       {"full", "off"}},
      // An unusable document value leaves the configuration's word.
      {R"({"tools":{"exec":{"security":"full","ask":"off"}}})", R"({"defaults":{"security":"Deny","ask":""}})",
       {"full", "off"}},
      {R"({"tools":{"exec":{"security":"full"}}})", R"({"defaults":"deny"})", {"full", "on-miss"}},
      // An unusable configuration value counts as the default before the merge.
      {R"({"tools":{"exec":{"security":"FULL","ask":7}}})", R"({"defaults":{"ask":"off"}})", {"allowlist", "on-miss"}},
      {R"({"tools":{"exec":"full"}})", R"({"defaults":{"security":"full"}})", {"allowlist", "on-miss"}},
      {R"({"tools":{"exec":{"security":" deny ","ask":"always"}}})", R"({"defaults":{"security":"full","ask":"off"}})",
       {"deny", "always"}},
      {"[1,2]", "null", {"allowlist", "on-miss"}},
  };
  for (const auto& c : cases) {
    std::optional<json> config;
    // The optional owns the parsed value, so the pointer passed below stays valid during the call.
    // A null pointer means no configuration, which differs from "[1,2]", a configuration of the
    // wrong shape; both end at the defaults.
    if (c.config) config = json::parse(c.config);
    auto got = derive_exec_policy(config ? &*config : nullptr, json::parse(c.approvals));
    EXPECT_EQ(got, c.expected) << (c.config ? c.config : "none") << " / " << c.approvals;
  }
}

// A missing file and text that does not parse, the empty text included, give the same default
// document. Valid JSON comes back as it stands, even an array or a string, so code that uses the
// document must cope with values that are not objects.
TEST(ExecApprovals, MissingUnparsableAndUnreadableFiles) {
  test::TempHome home;
  const auto path = home.data_dir() / "exec-approvals.json";
  auto missing = load_exec_approvals_document();
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->path, path);
  EXPECT_EQ(missing->document, json::parse(R"({"version":1,"agents":{}})"));
  EXPECT_FALSE(fs::exists(path));  // never written

  fs::create_directories(home.data_dir());
  struct Case {
    std::string text;
    json expected;
  } cases[] = {
      {"not json {", json::parse(R"({"version":1,"agents":{}})")},
      {"", json::parse(R"({"version":1,"agents":{}})")},
      {R"({"version":1,"defaults":{"security":"deny"}})", json::parse(R"({"version":1,"defaults":{"security":"deny"}})")},
      {"[1]", json::parse("[1]")},
      {R"("text")", json("text")},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_file_atomic(path, c.text));
    auto doc = load_exec_approvals_document();
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->document, c.expected) << c.text;
  }

  // The file has to go first, since a folder can't be made where a file of that name stands.
  fs::remove(path);
  fs::create_directory(path);  // exists, yet cannot be read as a file
  auto unreadable = load_exec_approvals_document();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "failed to read " + path.string() + ": Is a directory");
}

TEST(ConfigSnapshot, ReaderFormsAndMessages) {
  // The extra key "more" is ignored and does not make the payload fail.
  auto full = parse_config_get_payload(json::parse(R"({"hash":"h1","path":"/p","config":{"a":1},"more":true})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->hash, std::optional<std::string>("h1"));
  EXPECT_EQ(full->path, std::optional<std::string>("/p"));
  EXPECT_EQ(full->config, std::optional<json>(json::parse(R"({"a":1})")));

  // A missing field, a null field and an array that is too short all leave the member empty.
  for (const char* empty : {"{}", R"({"hash":null,"config":null})", "[]"}) {
    auto s = parse_config_get_payload(json::parse(empty));
    ASSERT_TRUE(s) << empty << ": " << s.error();
    EXPECT_FALSE(s->hash || s->path || s->config) << empty;
  }
  // In array form the positions stand for hash, path and config, so the null in the middle skips
  // only the path.
  auto as_array = parse_config_get_payload(json::parse(R"(["h",null,[1]])"));
  ASSERT_TRUE(as_array) << as_array.error();
  EXPECT_EQ(as_array->config, std::optional<json>(json::parse("[1]")));

  struct Case {
    const char* payload;
    std::string expected;
  } cases[] = {
      {"null", "failed to parse config.get payload: invalid type: null, expected struct OpenClawConfigSnapshot"},
      {R"({"hash":5})", "failed to parse config.get payload: invalid type: integer `5`, expected a string"},
      {R"({"path":{}})", "failed to parse config.get payload: invalid type: map, expected a string"},
  };
  // A field of the wrong type fails the whole payload; null is accepted for a field but not for
  // the payload itself.
  for (const auto& c : cases) {
    auto s = parse_config_get_payload(json::parse(c.payload));
    ASSERT_FALSE(s) << c.payload;
    EXPECT_EQ(s.error(), c.expected);
  }
}

}  // namespace
}  // namespace brontal::security

namespace brontal::security {
namespace {

TEST(DeriveSecuritySettings, DefaultsAndEachSource) {
  const json doc = json::parse(R"({"version":1,"agents":{}})");
  EXPECT_EQ(derive_security_settings(nullptr, doc), SecuritySettings{});

  // Every source is set at once. Security is full here and allowlist in the approvals, so
  // allowlist wins; ask stays off because the approvals don't mention it. The blank "wx" entry
  // doesn't count as an allowed sender, but the number 12 under "tg" does.
  const json config = json::parse(R"({
    "agents":{"defaults":{"sandbox":{"mode":" non-main ","workspaceAccess":"ro"},"elevatedDefault":"ask"}},
    "tools":{"exec":{"host":"node","security":"full","ask":"off","safeBins":[" jq ","",3,"jq","sed"]},
             "elevated":{"enabled":false,"allowFrom":{"wx":[" "],"tg":[12]}}},
    "approvals":{"exec":{"enabled":false}}})");
  const json approvals = json::parse(R"({"defaults":{"security":"allowlist","askFallback":"deny","autoAllowSkills":false}})");
  auto s = derive_security_settings(&config, approvals);
  // Comparing text rather than values also fixes the member order. The safe bins keep the second
  // "jq": deriving trims and drops blanks and non-strings but does not remove duplicates.
  EXPECT_EQ(to_compact_text(to_json(s)),
            R"({"sandbox":{"mode":"non-main","workspaceAccess":"ro"},)"
            R"("exec":{"host":"node","security":"allowlist","ask":"off","askFallback":"deny","autoAllowSkills":false,"safeBins":["jq","jq","sed"]},)"
            R"("elevated":{"enabled":false,"defaultLevel":"ask","allowFromConfigured":true},"approvals":{"forwardToChat":false}})");

  // A safeBins list is taken even if nothing usable remains in it, so [1,null] gives an empty
  // list; only a value that is no list, or a missing one, brings back the defaults. allowFrom must
  // be an object whose values are lists, so "wx":"user" does not count.
  struct Case {
    const char* config;
    bool allow_from;
    std::vector<std::string> safe_bins;
  } cases[] = {
      {R"({"tools":{"elevated":{"allowFrom":{"wx":["", " "]}},"exec":{"safeBins":[]}}})", false, {}},
      {R"({"tools":{"elevated":{"allowFrom":[["x"]]},"exec":{"safeBins":"jq"}}})", false,
       {"jq", "cut", "uniq", "head", "tail", "tr", "wc"}},
      {R"({"tools":{"elevated":{"allowFrom":{"wx":"user"}},"exec":{"safeBins":[1,null]}}})", false, {}},
      {R"({"tools":{"elevated":{"allowFrom":{"a":[], "b":["u1"]}}}})", true, {"jq", "cut", "uniq", "head", "tail", "tr", "wc"}},
  };
  for (const auto& c : cases) {
    json cfg = json::parse(c.config);
    auto got = derive_security_settings(&cfg, doc);
    EXPECT_EQ(got.elevated.allow_from_configured, c.allow_from) << c.config;
    EXPECT_EQ(got.exec.safe_bins, c.safe_bins) << c.config;
  }
}

}  // namespace
}  // namespace brontal::security
