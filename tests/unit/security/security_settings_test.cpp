/*
 * Decodes security settings from JSON, checks the wording of each failure, and encodes them back.
 * The reader accepts a record as an object or as an array in member order, and it is strict: a
 * missing field or a wrong type is an error and never becomes a default. One valid record serves
 * as the base that the tests change or send round.
 */
#include <gtest/gtest.h>

#include "security/security_settings.hpp"

namespace brontal::security {
namespace {

// Builds a new value at each call, so a case may alter its copy freely. Its fields differ from the
// defaults, which makes a field that was not read visible.
json valid() {
  return json::parse(R"({
    "sandbox": {"mode": "non-main", "workspaceAccess": "ro"},
    "exec": {"host": "node", "security": "full", "ask": "always", "askFallback": "deny",
             "autoAllowSkills": false, "safeBins": ["jq", "wc"]},
    "elevated": {"enabled": false, "defaultLevel": "ask", "allowFromConfigured": true},
    "approvals": {"forwardToChat": false}
  })");
}

TEST(SecuritySettingsReader, ReadsObjectsArraysAndUnitVariantObjects) {
  auto s = decode_security_settings(valid());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->sandbox.mode, SandboxMode::NonMain);
  EXPECT_EQ(s->exec.security, ExecSecurity::Full);
  EXPECT_EQ(s->exec.safe_bins, (std::vector<std::string>{"jq", "wc"}));
  EXPECT_EQ(s->elevated.default_level, ElevatedDefault::Ask);
  EXPECT_FALSE(s->approvals.forward_to_chat);

  // Positions replace keys at both levels, and a word may also be written as an object with that
  // single key and a null value, as {"none": null} is.
  json arrays = json::parse(R"([["all", {"none": null}],
    ["sandbox", "deny", "off", "full", true, []],
    [true, "on", false], [true]])");
  auto a = decode_security_settings(arrays);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->sandbox.workspace_access, WorkspaceAccess::None);
  EXPECT_EQ(a->exec.ask_fallback, ExecAskFallback::Full);
  EXPECT_TRUE(a->exec.safe_bins.empty());

  // Unknown keys are ignored at the top and inside a record, so added keys do not break reading.
  json extra = valid();
  extra["unknown"] = 1;
  extra["exec"]["other"] = "x";
  EXPECT_TRUE(decode_security_settings(extra));
}

// Each case changes one spot in a valid record, so the error can come only from that spot. A null
// value differs from a missing one: forwardToChat set to null is reported as a wrong type, not as
// a missing field.
TEST(SecuritySettingsReader, ErrorTexts) {
  struct Case {
    const char* pointer;  // where the valid record is changed
    json value;           // null with remove = true deletes the key
    bool remove;
    const char* error;
  } cases[] = {
      {"/exec", nullptr, true, "missing field `exec`"},
      {"/exec/safeBins", nullptr, true, "missing field `safeBins`"},
      {"/elevated/allowFromConfigured", nullptr, true, "missing field `allowFromConfigured`"},
      {"/sandbox/mode", "Off", false, "unknown variant `Off`, expected one of `off`, `non-main`, `all`"},
      {"/elevated/defaultLevel", "none", false, "unknown variant `none`, expected one of `off`, `on`, `ask`, `full`"},
      {"/exec/ask", json::parse(R"({"on-miss": 1})"), false, "invalid type: integer `1`, expected unit"},
      {"/exec/ask", json::parse(R"({"off": null, "always": null})"), false,
       "invalid value: map, expected map with a single key"},
      {"/exec/host", 3, false, "invalid type: integer `3`, expected string or map"},
      {"/exec/autoAllowSkills", "true", false, "invalid type: string \"true\", expected a boolean"},
      {"/approvals/forwardToChat", nullptr, false, "invalid type: null, expected a boolean"},
      {"/exec/safeBins", "jq", false, "invalid type: string \"jq\", expected a sequence"},
      {"/exec/safeBins", json::array({"jq", 1}), false, "invalid type: integer `1`, expected a string"},
      {"/sandbox", "off", false, "invalid type: string \"off\", expected struct SecuritySandboxSettings"},
      {"/sandbox", json::array({"off"}), false, "invalid length 1, expected struct SecuritySandboxSettings with 2 elements"},
      {"/sandbox", json::array({"off", "rw", "x"}), false, "invalid length 3, expected fewer elements in array"},
      {"/exec", json::array(), false, "invalid length 0, expected struct SecurityExecSettings with 6 elements"},
      {"/elevated", json::array({true}), false, "invalid length 1, expected struct SecurityElevatedSettings with 3 elements"},
      {"/approvals", json::array(), false, "invalid length 0, expected struct SecurityApprovalSettings with 1 element"},
  };
  for (const auto& c : cases) {
    json v = valid();
    json::json_pointer p(c.pointer);
    if (c.remove) {
      // Erasing needs the containing object and the last key: "/exec/safeBins" splits into "/exec"
      // and "safeBins", while "/exec" has the root as its parent.
      v[p.parent_pointer()].erase(p.back());
    } else {
      v[p] = c.value;
    }
    auto r = decode_security_settings(v);
    ASSERT_FALSE(r) << c.pointer;
    EXPECT_EQ(r.error(), c.error) << c.pointer;
  }
  // Elements are decoded in order before the length is judged. Here the first one, 1, fails as a
  // sandbox record, so the message doesn't mention that two elements are missing.
  auto top = decode_security_settings(json::array({1, 2}));
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error(), "invalid type: integer `1`, expected struct SecuritySandboxSettings");
  // With a valid sandbox in first place, reading gets as far as the missing second element and
  // reports the length.
  auto short_top = decode_security_settings(json::array({valid()["sandbox"]}));
  ASSERT_FALSE(short_top);
  EXPECT_EQ(short_top.error(), "invalid length 1, expected struct SecuritySettings with 4 elements");
}

TEST(SecuritySettingsWriter, RecordsInMemberOrderAndReadBack) {
  SecuritySettings defaults;
  // The expected text fixes both the default values and the order of members, which a comparison
  // of parsed JSON would not notice.
  EXPECT_EQ(to_compact_text(to_json(defaults)),
            R"({"sandbox":{"mode":"off","workspaceAccess":"rw"},)"
            R"("exec":{"host":"gateway","security":"allowlist","ask":"on-miss","askFallback":"allowlist",)"
            R"("autoAllowSkills":true,"safeBins":["jq","cut","uniq","head","tail","tr","wc"]},)"
            R"("elevated":{"enabled":true,"defaultLevel":"off","allowFromConfigured":false},)"
            R"("approvals":{"forwardToChat":true}})");
  // Goes through text and back, so a field that the writer dropped or misspelled would fail as
  // missing in the strict reader.
  auto parsed = decode_security_settings(json::parse(to_compact_text(to_json(*decode_security_settings(valid())))));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, *decode_security_settings(valid()));
}

}  // namespace
}  // namespace brontal::security
