/*
 * Tests how a Feishu reply becomes a validation result and how Feishu credentials are stored in
 * the OpenClaw configuration. The reply tests hand a made-up HttpResponse to
 * interpret_feishu_reply, without any network, and check the returned result or the captured log.
 * The save tests prepare a config under a temporary home, call update_openclaw_feishu_config and
 * read the file back from disk.
 */
#include "openclaw/feishu.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "net/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace brontal::openclaw {
namespace {

namespace stdfs = std::filesystem;

net::HttpResponse reply(long status, std::string body, std::string content_type = "application/json; charset=utf-8") {
  net::HttpResponse r;
  r.status = status;
  r.headers.push_back({"Content-Type", std::move(content_type)});
  r.body = std::move(body);
  return r;
}

// The HTTP status is judged before the body, so a 500 fails despite code 0, while 299 passes like
// 200. The code must be a JSON integer that fits in 64 signed bits: "0", 0.0, 1e0 and
// 9223372036854775808, one above the maximum, all turn into -1. A tenant name of the wrong type is
// dropped without failing the validation.
TEST(FeishuReply, EveryOutcome) {
  using R = FeishuValidationResult;
  struct Case {
    long status;
    const char* body;
    R want;
  };
  const Case cases[] = {
      {200, R"({"code":0,"tenant_name":"T"})", {true, std::nullopt, "T"}},
      {200, R"({"code":0})", {true, std::nullopt, std::nullopt}},
      {200, R"({"code":0,"tenant_name":5})", {true, std::nullopt, std::nullopt}},
      {200, R"({"code":10003,"msg":"x"})", {false, "Invalid App ID. Please check and try again.", std::nullopt}},
      {200, R"({"code":10004})", {false, "Invalid App Secret. Please check and try again.", std::nullopt}},
      {200, R"({"code":1})", {false, "Feishu API error (1): Unknown error", std::nullopt}},
      {200, R"({"code":99,"msg":"busy"})", {false, "Feishu API error (99): busy", std::nullopt}},
      {200, R"({"code":"0","msg":"m"})", {false, "Feishu API error (-1): m", std::nullopt}},
      {200, R"({"code":0.0})", {false, "Feishu API error (-1): Unknown error", std::nullopt}},
      {200, R"({"code":1e0})", {false, "Feishu API error (-1): Unknown error", std::nullopt}},
      {200, R"({"code":9223372036854775808})", {false, "Feishu API error (-1): Unknown error", std::nullopt}},
      {200, R"({"code":-5})", {false, "Feishu API error (-5): Unknown error", std::nullopt}},
      {200, R"({"msg":"m"})", {false, "Feishu API error (-1): m", std::nullopt}},
      {200, R"([0])", {false, "Feishu API error (-1): Unknown error", std::nullopt}},
      {500, R"({"code":0})", {false, "HTTP error: 500 Internal Server Error", std::nullopt}},
      {299, R"({"code":0})", {true, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(interpret_feishu_reply(reply(c.status, c.body)), c.want) << c.status << " " << c.body;

  auto not_json = interpret_feishu_reply(reply(200, "<html>"));
  EXPECT_FALSE(not_json.success);
  EXPECT_TRUE(not_json.message.value_or("").starts_with("Invalid JSON response: ")) << *not_json.message;
}

// The body must be converted to UTF-8 before parsing, since the GBK and Latin-1 bytes here are not
// valid UTF-8. Without a charset the body is taken as UTF-8.
TEST(FeishuReply, BodyDecodedByItsCharset) {
  // "飞书" in GBK, and "é" in Latin-1.
  auto gbk = interpret_feishu_reply(reply(200, "{\"code\":0,\"tenant_name\":\"\xB7\xC9\xCA\xE9\"}", "application/json; charset=GBK"));
  EXPECT_EQ(gbk.bot_name.value_or(""), "飞书");
  auto latin = interpret_feishu_reply(reply(200, "{\"code\":0,\"tenant_name\":\"caf\xE9\"}", "application/json; charset=iso-8859-1"));
  EXPECT_EQ(latin.bot_name.value_or(""), "café");
  auto plain = interpret_feishu_reply(reply(200, "{\"code\":0,\"tenant_name\":\"飞书\"}", "application/json"));
  EXPECT_EQ(plain.bot_name.value_or(""), "飞书");
}

TEST(FeishuReply, LoggedBodyIsMaskedThenCut) {
  test::LogCapture log;
  std::string token = "t-0123456789abcdef0123456789";
  std::string long_name(1200, 'x');
  // The token must not show, whichever part of the body the cut keeps.
  (void)interpret_feishu_reply(
      reply(200, R"({"code":0,"tenant_name":"飞)" + long_name + R"(","tenant_access_token":")" + token + "\"}"));
  std::string raw;
  for (const auto& m : log.messages())
    if (m.starts_with("[Feishu] Raw response: ")) raw = m.substr(std::string("[Feishu] Raw response: ").size());
  // Looks for a middle piece of the token, so a partly masked token that still shows these
  // characters fails too.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos) << line;
  // 1000 characters, "飞" counted once.
  std::size_t chars = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the three bytes of "飞" (E9
  // A3 9E) add one.
  for (unsigned char c : raw) chars += (c & 0xC0) != 0x80;
  EXPECT_EQ(chars, 1000u);
  // The cut applies to the raw body line only; the success line carries the full 1201-character
  // name.
  EXPECT_TRUE(log.contains("[Feishu] Validation success, tenant: Some(\"飞" + long_name + "\")"));
}

// GoogleTest builds a new fixture object for each test, so each one gets its own temporary home.
class FeishuSave : public ::testing::Test {
 protected:
  stdfs::path config() const { return home.data_dir() / ".openclaw.json"; }
  void put(const std::string& text) {
    stdfs::create_directories(home.data_dir());
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the code under test reads it.
    std::ofstream(config()) << text;
  }
  // Reads the file again on each call, so it shows what was saved. An unreadable file is treated
  // as "null", which leads to a failed comparison and not to a crash.
  json channels() const { return (*parse_json(read_file(config()).value_or("null")))["channels"]; }
  test::TempHome home;
};

TEST_F(FeishuSave, WritesBothFilesAndKeepsOtherChannels) {
  put(R"({"channels":{"openclaw-weixin":{"enabled":true}},"models":{"a":1}})");
  ASSERT_TRUE(update_openclaw_feishu_config("cli_a", "sec"));
  json want_entry = {{"appId", "cli_a"},          {"appSecret", "sec"},         {"connectionMode", "websocket"},
                     {"dmPolicy", "pairing"},      {"domain", "feishu"},         {"enabled", true},
                     {"groupPolicy", "allowlist"}, {"requireMention", true}};
  EXPECT_EQ(channels()["feishu"], want_entry);
  EXPECT_EQ(channels()["openclaw-weixin"], json({{"enabled", true}}));
  EXPECT_EQ((*parse_json(*read_file(config())))["models"], json({{"a", 1}}));
  // A second save replaces the stored credentials, unlike a merge that fills in missing keys only.
  ASSERT_TRUE(update_openclaw_feishu_config("cli_b", "sec2"));
  EXPECT_EQ(channels()["feishu"]["appId"], "cli_b");
  EXPECT_NE(read_file(config())->back(), '\n');
}

// A missing file, null and a null "channels" count as an empty config. Broken JSON or an array
// where an object belongs is kept under a ".corrupt-" name, and a new config is started.
TEST_F(FeishuSave, MissingNullAndCorruptConfigs) {
  struct Case {
    const char* before;  // nullptr: no file
    bool kept_aside;
  };
  const Case cases[] = {{nullptr, false}, {"null", false}, {R"({"channels":null})", false}, {"{oops", true}, {"[]", true},
                        {R"({"channels":[1]})", true}};
  for (const auto& c : cases) {
    // A home per case keeps files set aside by earlier cases out of the count below.
    test::TempHome own;
    auto cfg = own.data_dir() / ".openclaw.json";
    stdfs::create_directories(own.data_dir());
    if (c.before) std::ofstream(cfg) << c.before;
    ASSERT_TRUE(update_openclaw_feishu_config("id", "s")) << (c.before ? c.before : "missing");
    json doc = *parse_json(*read_file(cfg));
    // Nothing but "channels" with its single entry is expected, so no part of a broken config
    // leaks into the new one.
    EXPECT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc["channels"].size(), 1u);
    auto aside = test::paths_starting_with(own.data_dir(), ".openclaw.json.corrupt-");
    EXPECT_EQ(aside.size(), c.kept_aside ? 1u : 0u) << (c.before ? c.before : "missing");
    // The copy set aside must hold the original text unchanged, so that the user's settings can
    // still be recovered by hand.
    if (c.kept_aside) EXPECT_EQ(*read_file(aside[0]), c.before);
  }
}

// A directory at the config path makes reading fail although the path exists. That must end in an
// error with the path left as it was, and not be handled like a missing or corrupt file, which
// would start a new config.
TEST_F(FeishuSave, UnreadableConfigIsNeverReplaced) {
  stdfs::create_directories(config());
  auto r = update_openclaw_feishu_config("id", "s");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to read config: ")) << r.error();
  EXPECT_TRUE(stdfs::is_directory(config()));
}

}  // namespace
}  // namespace brontal::openclaw
