/*
 * Covers the way of the security settings from configuration to record and back. Deriving reads a
 * configuration and an approvals document, normalizing cleans a record, and applying writes eight
 * of its values into a configuration while leaving other keys alone. The path helpers at the end
 * show the rule that applying relies on: whatever is not an object along a path is replaced by
 * one.
 */
#include <gtest/gtest.h>

#include "security/derive.hpp"
#include "security/settings_mapping.hpp"

namespace brontal::security {
namespace {

// Expected when safeBins is missing or is not a list; an empty list in the configuration stays
// empty.
const std::vector<std::string> kDefaultBins = {"jq", "cut", "uniq", "head", "tail", "tr", "wc"};

// Each case looks at a single field of the derived record. An empty configuration with "full" in
// the approvals still gives allowlist, because the missing word counts as allowlist and the
// stricter one wins. Flags need a real boolean: the string "false" leaves enabled at true.
TEST(DeriveSecuritySettings, EdgeCasesAsConfigAndApprovalsPairs) {
  EXPECT_EQ(derive_security_settings(nullptr, json::object()), SecuritySettings{});
  const json empty = json::object();
  // An empty configuration gives the same record as none at all.
  EXPECT_EQ(derive_security_settings(&empty, json::object()), SecuritySettings{});

  struct Case {
    const char* config;
    const char* approvals;
    // Only this spot is compared, so a case says nothing about the other fields.
    const char* pointer;  // into the derived record's JSON
    json expected;
  } cases[] = {
      {R"({"tools":{"exec":{"security":"full"}}})", R"({"defaults":{"security":"allowlist"}})", "/exec/security", "allowlist"},
      {"{}", R"({"defaults":{"security":"full"}})", "/exec/security", "allowlist"},
      {R"({"tools":{"exec":{"security":"full"}}})", "{}", "/exec/security", "full"},
      {R"({"tools":{"exec":{"security":"full"}}})", R"({"defaults":{"security":"wide"}})", "/exec/security", "full"},
      {R"({"tools":{"exec":{"security":"deny"}}})", R"({"defaults":{"security":"full"}})", "/exec/security", "deny"},
      {R"({"tools":{"exec":{"security":"deny"}}})", "[1]", "/exec/security", "deny"},
      {R"({"tools":{"exec":{"ask":"off"}}})", "{}", "/exec/ask", "off"},
      {"{}", R"({"defaults":{"ask":"off"}})", "/exec/ask", "on-miss"},
      {R"({"tools":{"exec":{"ask":"off"}}})", R"({"defaults":{"ask":"always"}})", "/exec/ask", "always"},
      // Trimming is Unicode white space; a zero-width space is not one.
      {R"({"agents":{"defaults":{"sandbox":{"workspaceAccess":"  ro "}}}})", "{}", "/sandbox/workspaceAccess", "ro"},
      {R"({"agents":{"defaults":{"sandbox":{"workspaceAccess":"\u3000ro\u2029\u0085"}}}})", "{}", "/sandbox/workspaceAccess", "ro"},
      {R"({"agents":{"defaults":{"sandbox":{"workspaceAccess":"\u200bro"}}}})", "{}", "/sandbox/workspaceAccess", "rw"},
      {R"({"agents":{"defaults":{"sandbox":{"workspaceAccess":"RO"}}}})", "{}", "/sandbox/workspaceAccess", "rw"},
      {R"({"agents":{"defaults":{"sandbox":{"workspaceAccess":""}}}})", "{}", "/sandbox/workspaceAccess", "rw"},
      {R"({"agents":{"defaults":{"sandbox":{"mode":"\u00a0non-main\u202f\u1680"}}}})", "{}", "/sandbox/mode", "non-main"},
      {R"({"agents":{"defaults":{"elevatedDefault":"\tfull\n"}}})", "{}", "/elevated/defaultLevel", "full"},
      {R"({"tools":{"exec":{"host":"node"}}})", "{}", "/exec/host", "node"},
      {R"({"tools":{"exec":{"safeBins":[" jq ","",5,"jq"]}}})", "{}", "/exec/safeBins", json::array({"jq", "jq"})},
      {R"({"tools":{"exec":{"safeBins":[]}}})", "{}", "/exec/safeBins", json::array()},
      {R"({"tools":{"exec":{"safeBins":"jq"}}})", "{}", "/exec/safeBins", kDefaultBins},
      {R"({"tools":{"elevated":{"allowFrom":{"wx":[]}}}})", "{}", "/elevated/allowFromConfigured", false},
      {R"({"tools":{"elevated":{"allowFrom":{"wx":[" \u3000"]}}}})", "{}", "/elevated/allowFromConfigured", false},
      {R"({"tools":{"elevated":{"allowFrom":{"wx":[null,true,{}]}}}})", "{}", "/elevated/allowFromConfigured", false},
      {R"({"tools":{"elevated":{"allowFrom":{"wx":[0]}}}})", "{}", "/elevated/allowFromConfigured", true},
      {R"({"tools":{"elevated":{"allowFrom":{"wx":[], "tg":["u1"]}}}})", "{}", "/elevated/allowFromConfigured", true},
      {R"({"tools":{"elevated":{"allowFrom":["u1"]}}})", "{}", "/elevated/allowFromConfigured", false},
      {R"({"tools":{"elevated":{"allowFrom":{}}}})", "{}", "/elevated/allowFromConfigured", false},
      {R"({"tools":{"elevated":{"enabled":"false"}}})", "{}", "/elevated/enabled", true},
      {R"({"tools":{"elevated":{"enabled":false}}})", "{}", "/elevated/enabled", false},
      {R"({"approvals":{"exec":{"enabled":false}}})", "{}", "/approvals/forwardToChat", false},
      {"{}", R"({"defaults":{"askFallback":" full "}})", "/exec/askFallback", "full"},
      {"{}", R"({"defaults":{"autoAllowSkills":"false"}})", "/exec/autoAllowSkills", true},
      {"{}", R"({"defaults":{"autoAllowSkills":false}})", "/exec/autoAllowSkills", false},
      // The configuration's own askFallback is not a source.
      {R"({"tools":{"exec":{"askFallback":"deny"}}})", "{}", "/exec/askFallback", "allowlist"},
  };
  for (const auto& c : cases) {
    json config = json::parse(c.config);
    // The round trip through text gives a plain JSON value that the pointer can look into and that
    // compares with the expected one without regard to member order.
    json derived = json::parse(to_compact_text(to_json(derive_security_settings(&config, json::parse(c.approvals)))));
    EXPECT_EQ(derived.at(json::json_pointer(c.pointer)), c.expected) << c.config << " × " << c.approvals;
  }
}

// Bins are trimmed, blanks dropped and repeats removed, with the first occurrence keeping its
// place: in the sandbox case the second "wc" and the padded "tr " vanish, leaving wc, tr, jq. Case
// matters, so "Jq" and "jq" both stay. Unlike deriving, which keeps repeats, this step makes the
// list unique.
TEST(NormalizeSecuritySettings, SafeBinsCleanedAndHostForced) {
  struct Case {
    ExecHost host;
    std::vector<std::string> bins;
    std::vector<std::string> expected;
  } cases[] = {
      {ExecHost::Node, {" jq", "", "jq"}, {"jq"}},
      {ExecHost::Sandbox, {"\u3000wc\u00a0", "wc", " \t", "tr", "jq", "tr "}, {"wc", "tr", "jq"}},
      {ExecHost::Gateway, {}, {}},
      {ExecHost::Node, {"Jq", "jq"}, {"Jq", "jq"}},
  };
  for (const auto& c : cases) {
    SecuritySettings in;
    // These members are set away from their defaults to show that normalizing passes them through;
    // only the host and the bins may change.
    in.sandbox.mode = SandboxMode::All;
    in.exec.security = ExecSecurity::Deny;
    in.exec.host = c.host;
    in.exec.safe_bins = c.bins;
    in.elevated.allow_from_configured = true;
    SecuritySettings want = in;
    want.exec.host = ExecHost::Gateway;
    want.exec.safe_bins = c.expected;
    // The number of bins (3, 6, 0 or 2) is different in each case, so it tells which one failed.
    EXPECT_EQ(normalize_security_settings(in), want) << c.bins.size();
  }
}

TEST(ApplySecuritySettings, EightPathsOverAwkwardDocuments) {
  SecuritySettings s;
  s.sandbox = {SandboxMode::NonMain, WorkspaceAccess::Ro};
  // The values follow member order: host, security, ask, fallback, skills flag, bins. Fallback and
  // skills flag are set to unusual values so that writing them out by mistake would break the
  // comparison.
  s.exec = {ExecHost::Gateway, ExecSecurity::Deny, ExecAsk::Always, ExecAskFallback::Full, false, {"jq", "wc"}};
  s.elevated = {false, ElevatedDefault::Ask, true};
  s.approvals.forward_to_chat = false;
  // Only the eight paths: askFallback, autoAllowSkills and the read-only fields stay out.
  const json written = json::parse(R"({
    "agents":{"defaults":{"sandbox":{"mode":"non-main","workspaceAccess":"ro"},"elevatedDefault":"ask"}},
    "tools":{"exec":{"host":"gateway","security":"deny","ask":"always","safeBins":["jq","wc"]},
             "elevated":{"enabled":false}}})");
  // A document that is no object at all is replaced as a whole. In the last case the bins are
  // replaced, not merged, so "old" disappears, while model, list, timeoutSec and allowFrom
  // survive. approvals.exec.enabled stays true although the record says false, since that field is
  // not among the eight.
  struct Case {
    const char* config;
    json expected;
  } cases[] = {
      {"{}", written},
      {"null", written},
      {"[1,2]", written},
      {R"("text")", written},
      {R"({"tools":"x","auth":{"token":"t"}})", [&] {
         // Starts from the common result and adds the key that must survive; "tools":"x" itself
         // gives way to an object.
         json e = written;
         e["auth"] = {{"token", "t"}};
         return e;
       }()},
      {R"({"agents":{"defaults":{"model":"m","sandbox":"on","elevatedDefault":5},"list":[1]},
           "tools":{"exec":{"safeBins":["old","jq"],"timeoutSec":9,"host":7},"elevated":{"allowFrom":{"wx":["u"]}}},
           "approvals":{"exec":{"enabled":true}},"gateway":{"auth":{"token":"t"}}})",
       json::parse(R"({
         "agents":{"defaults":{"model":"m","sandbox":{"mode":"non-main","workspaceAccess":"ro"},"elevatedDefault":"ask"},
                   "list":[1]},
         "tools":{"exec":{"host":"gateway","security":"deny","ask":"always","safeBins":["jq","wc"],"timeoutSec":9},
                  "elevated":{"enabled":false,"allowFrom":{"wx":["u"]}}},
         "approvals":{"exec":{"enabled":true}},"gateway":{"auth":{"token":"t"}}})")},
  };
  for (const auto& c : cases) {
    json config = json::parse(c.config);
    // Changes the document in place, so the comparison below sees both the written values and what
    // was kept.
    apply_openclaw_security_settings(config, s);
    EXPECT_EQ(config, c.expected) << c.config;
  }
}

TEST(PathHelpers, ReplaceWhatStandsInTheWay) {
  json root = json::parse(R"({"a":{"b":[1],"keep":1}})");
  // The list under "b" is no object and is replaced by an empty one, while the sibling "keep"
  // stays. The returned reference points into the root, so assigning through it changes the
  // document.
  ensure_object_path(root, {"a", "b"})["c"] = 2;
  EXPECT_EQ(root, json::parse(R"({"a":{"b":{"c":2},"keep":1}})"));
  // The last step of a path is overwritten whatever it holds, so the whole object {"c":2} becomes
  // "x".
  set_string_path(root, {"a", "b"}, "x");
  EXPECT_EQ(root, json::parse(R"({"a":{"b":"x","keep":1}})"));
  // Even the root may be a scalar: 3 becomes an object, and the missing levels a and b are made on
  // the way to c.
  json scalar = 3;
  set_bool_path(scalar, {"a", "b", "c"}, true);
  EXPECT_EQ(scalar, json::parse(R"({"a":{"b":{"c":true}}})"));
}

}  // namespace
}  // namespace brontal::security
