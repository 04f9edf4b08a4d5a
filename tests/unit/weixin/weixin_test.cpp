/*
 * Checks how a Weixin sign-in is stored and read back, from pure helpers up to whole saves on
 * disk. The helpers map ids, validate payloads, format times and draw QR codes, mostly in tables
 * of input and expected result. The store tests run in a temporary home, where a save writes an
 * account file, then shows up in the index and in the gateway configuration that the plugin flag
 * reads. Further cases put damaged files, folders, FIFOs and links in place of those files and run
 * saves in parallel, to pin down what is replaced, kept aside or refused.
 */
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "common/json.hpp"
#include "support/fifo_in_place.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "weixin/accounts.hpp"
#include "weixin/qrcode.hpp"
#include "weixin/signin.hpp"

namespace brontal::weixin {
namespace {

namespace stdfs = std::filesystem;

// Creates the parent folders and replaces existing content. Binary mode keeps the bytes exact,
// which the tests that compare whole files rely on.
void put(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// An unreadable file gives a marker text instead of an error, so a failed comparison shows that
// the file was not there.
std::string get(const stdfs::path& p) { return read_file(p).value_or("<missing>"); }

// st starts zeroed, so a failed stat yields mode 0, which matches neither 0600 nor 0700. The mask
// drops the file type bits.
mode_t mode_of(const stdfs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Just a JSON true at plugins.entries.openclaw-weixin.enabled turns the flag on. The string
// "true", the number 1 and a file that cannot be read or parsed all count as off.
TEST(WeixinPluginFlag, OnlyTheBooleanTrueCounts) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file; "<dir>": a folder in its place
    bool want;
  };
  const Case cases[] = {
      {"missing", nullptr, false},
      {"empty", "", false},
      {"not JSON", "{\"plugins\":", false},
      {"no plugins", R"({"channels":{}})", false},
      {"entries not an object", R"({"plugins":{"entries":[1]}})", false},
      {"string true", R"({"plugins":{"entries":{"openclaw-weixin":{"enabled":"true"}}}})", false},
      {"number 1", R"({"plugins":{"entries":{"openclaw-weixin":{"enabled":1}}}})", false},
      {"false", R"({"plugins":{"entries":{"openclaw-weixin":{"enabled":false}}}})", false},
      {"true", R"({"gateway":{"auth":{"token":"t"}},"plugins":{"entries":{"openclaw-weixin":{"enabled":true}}}})", true},
      {"folder", "<dir>", false},
  };
  for (const auto& c : cases) {
    // A new home for each case, so that no file or folder of an earlier case is in the way.
    test::TempHome home;
    auto path = home.data_dir() / ".openclaw.json";
    if (c.text && std::string(c.text) == "<dir>") stdfs::create_directories(path);
    else if (c.text) put(path, c.text);
    EXPECT_EQ(is_weixin_plugin_enabled_at(path), c.want) << c.name;
  }
}

// Reading the flag also logs about the file, which holds the gateway's token, so each captured
// line is searched for it.
TEST(WeixinPluginFlag, LogsTheFileWithSecretsMasked) {
  test::TempHome home;
  auto path = home.data_dir() / ".openclaw.json";
  put(path, R"({"gateway":{"auth":{"token":"gw-secret-123456789"}}})");
  test::LogCapture log;
  EXPECT_FALSE(is_weixin_plugin_enabled_at(path));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("gw-secret-123456789"), std::string::npos) << line;
  EXPECT_TRUE(log.contains("[Weixin] 插件状态检查: enabled = false"));
}

// The characters @ / and . become dashes, and the others stay as they are. ../../etc therefore
// turns into six dashes and etc, which cannot leave the folder, while a space, a backslash or
// non-ASCII text survives the mapping and fails the check.
TEST(WeixinAccountId, MapsAndChecks) {
  struct Case {
    const char* bot_id;
    const char* id;
    bool safe;
  };
  const Case cases[] = {
      {"b1@im.bot", "b1-im-bot", true},
      {"a/b.c@d", "a-b-c-d", true},
      {"../../etc", "------etc", true},  // the separators cannot survive the mapping
      {"under_score-OK9", "under_score-OK9", true},
      {"", "", false},
      {"a b", "a b", false},
      {"a\\b", "a\\b", false},
      {"机器人", "机器人", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(weixin_account_id(c.bot_id), c.id) << c.bot_id;
    EXPECT_EQ(is_safe_account_id(weixin_account_id(c.bot_id)), c.safe) << c.bot_id;
  }
  // An id of 128 characters is the longest accepted.
  EXPECT_TRUE(is_safe_account_id(std::string(128, 'a')));
  EXPECT_FALSE(is_safe_account_id(std::string(129, 'a')));
}

// A key of the wrong type is reported as missing, while an empty string is accepted and extra keys
// are ignored. An array has none of the keys, so the error names baseurl, the first one checked.
TEST(WeixinPayload, FirstMissingOrWrongKeyIsTheError) {
  struct Case {
    const char* payload;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"baseurl":"u","bot_token":"t","ilink_bot_id":"b","ilink_user_id":"u1","x":1})", nullptr},
      {R"({"baseurl":"","bot_token":"","ilink_bot_id":"","ilink_user_id":""})", nullptr},
      {R"({"baseurl":"u","ilink_bot_id":"b","ilink_user_id":"u1"})", "缺少 bot_token 参数"},
      {R"({"baseurl":1,"bot_token":"t","ilink_bot_id":"b","ilink_user_id":"u1"})", "缺少 baseurl 参数"},
      {R"({"baseurl":"u","bot_token":"t","ilink_bot_id":null,"ilink_user_id":"u1"})", "缺少 ilink_bot_id 参数"},
      {R"({"baseurl":"u","bot_token":"t","ilink_bot_id":"b"})", "缺少 ilink_user_id 参数"},
      {R"(["u","t","b","u1"])", "缺少 baseurl 参数"},
  };
  for (const auto& c : cases) {
    auto r = read_account_payload(*parse_json(c.payload));
    // An accepted payload is compared as an empty string, so a case that should fail but passes
    // shows up as a mismatch, without error() being called on a success.
    if (c.error) EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.payload;
    else EXPECT_TRUE(r.has_value()) << c.payload;
  }
}

// The fraction has 0, 3, 6 or 9 digits, the fewest that hold the value exactly: 5 ms gives .005,
// but 1500 us needs six digits and gives .001500.
TEST(WeixinSavedAt, OffsetAndFewestFractionDigits) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{2025y / 1 / 31} + 4h + 5min + 6s;
  struct Case {
    nanoseconds sub;
    const char* want;
  };
  const Case cases[] = {
      {0ns, "2025-01-31T04:05:06+00:00"},
      {5ms, "2025-01-31T04:05:06.005+00:00"},
      {1500us, "2025-01-31T04:05:06.001500+00:00"},
      {1ns, "2025-01-31T04:05:06.000000001+00:00"},
  };
  // The cast goes to the system clock's own resolution, so the 1 ns case needs a clock that counts
  // nanoseconds; a coarser one would cut it to zero.
  for (const auto& c : cases)
    EXPECT_EQ(saved_at_text(time_point_cast<system_clock::duration>(base + c.sub)), c.want);
}

// The picture is wider than the code by four modules on each side, and the module size is a whole
// number of pixels: (21 + 8) * 7 = 203, (25 + 8) * 7 = 231 and (29 + 8) * 6 = 222.
TEST(WeixinQrCode, SmallestVersionAndModuleSize) {
  struct Case {
    std::size_t bytes;
    int modules;
    int pixels;
  };
  // Lower-case letters travel as bytes: 14 fit version 1, 26 version 2, 42 version 3 at level M.
  const Case cases[] = {{3, 21, 203}, {14, 21, 203}, {15, 25, 231}, {27, 29, 222}};
  for (const auto& c : cases) {
    auto qr = render_qr_svg(std::string(c.bytes, 'a'));
    ASSERT_TRUE(qr) << qr.error();
    EXPECT_EQ(qr->modules, c.modules) << c.bytes;
    EXPECT_EQ(qr->pixels, c.pixels) << c.bytes;
    EXPECT_NE(qr->svg.find("width=\"" + std::to_string(c.pixels) + "\""), std::string::npos);
    EXPECT_NE(qr->svg.find("#ffffff"), std::string::npos);
    EXPECT_NE(qr->svg.find("#000000"), std::string::npos);
  }
  // 3000 bytes is more than the largest QR code can hold, so this takes the error path.
  auto too_long = generate_qrcode_to_base64(std::string(3000, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(too_long.error().starts_with("生成二维码失败: ")) << too_long.error();
  EXPECT_TRUE(generate_qrcode_to_base64("abc").value_or("").starts_with("data:image/svg+xml;base64,PD94bWwg"));
}

// The image needs ret to be the integer 0 and the content to be a non-empty string; "0", 0.0 and a
// missing ret do not qualify. An image already in the reply is replaced by the new one.
TEST(WeixinQrCode, ImageAddedOnlyForRetZeroAndContent) {
  struct Case {
    const char* reply;
    bool image;
  };
  const Case cases[] = {
      {R"({"ret":0,"qrcode":"q","qrcode_img_content":"abc"})", true},
      {R"({"ret":0,"qrcode_img_content":"abc","qrcode_img_base64":"old"})", true},
      {R"({"ret":0,"qrcode_img_content":""})", false},
      {R"({"ret":1,"qrcode_img_content":"abc"})", false},
      {R"({"ret":"0","qrcode_img_content":"abc"})", false},
      {R"({"ret":0.0,"qrcode_img_content":"abc"})", false},
      {R"({"qrcode_img_content":"abc"})", false},
      {R"({"ret":0,"qrcode_img_content":7})", false},
  };
  for (const auto& c : cases) {
    json in = *parse_json(c.reply);
    json out = with_qrcode_image(in);
    const json* image = find_member(out, "qrcode_img_base64");
    bool added = image && image->is_string() && image->get<std::string>().starts_with("data:image/svg+xml;base64,");
    EXPECT_EQ(added, c.image) << c.reply;
    // Without an image the reply must come back exactly as it went in, with no empty key added.
    if (!c.image) EXPECT_EQ(out, in) << c.reply;
  }
  test::LogCapture log;
  // Content too long for a QR code does not fail the call. The reply is passed on unchanged and a
  // single warning is logged.
  json big = {{"ret", 0}, {"qrcode_img_content", std::string(3000, 'a')}};
  EXPECT_EQ(with_qrcode_image(big), big);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("WARN [Weixin] 生成二维码图片失败: 生成二维码失败: ")) << log.lines()[0];
}

// A space becomes a plus sign here, as in form encoding, unlike the %20 used in the link's
// address.
TEST(WeixinQrCode, StatusCodeIsPercentEncoded) {
  EXPECT_EQ(qrcode_status_url("https://h", "qr-1"), "https://h/ilink/bot/get_qrcode_status?qrcode=qr-1");
  EXPECT_EQ(qrcode_status_url("https://h", "a b&c=d#e"), "https://h/ilink/bot/get_qrcode_status?qrcode=a+b%26c%3Dd%23e");
}

class WeixinStore : public ::testing::Test {
 protected:
  // The user id decides which earlier account a save replaces, so tests choose bot and user
  // separately.
  WeixinAccount account(const std::string& bot, const std::string& user, const std::string& token = "s3cr3t") {
    return {"http://x", token, bot, user};
  }
  stdfs::path accounts() const { return home.data_dir() / "openclaw-weixin" / "accounts"; }
  stdfs::path index() const { return home.data_dir() / "openclaw-weixin" / "accounts.json"; }
  stdfs::path config() const { return home.data_dir() / ".openclaw.json"; }
  test::TempHome home;
};

// Starts from an empty home, so the save has to create both folders, the account file, the index
// and the configuration itself.
TEST_F(WeixinStore, WritesAccountIndexAndGatewayEntries) {
  test::LogCapture log;
  auto id = store_weixin_account(home.data_dir(), account("b1@im.bot", "u1"));
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "b1-im-bot");
  auto file = accounts() / "b1-im-bot.json";
  // The account file holds the token, so it is readable by its owner alone, and both folders above
  // it are closed to others as well.
  EXPECT_EQ(mode_of(file), 0600);
  EXPECT_EQ(mode_of(accounts()), 0700);
  EXPECT_EQ(mode_of(accounts().parent_path()), 0700);
  std::string text = get(file);
  EXPECT_NE(text.back(), '\n');
  json saved = *parse_json(text);
  EXPECT_EQ(saved["baseUrl"], "http://x");
  EXPECT_EQ(saved["token"], "s3cr3t");
  EXPECT_EQ(saved["userId"], "u1");
  EXPECT_TRUE(saved["savedAt"].get<std::string>().ends_with("+00:00"));
  // Pins the alphabetical key order in the written text, which parsing the JSON would not show.
  EXPECT_LT(text.find("baseUrl"), text.find("savedAt"));
  EXPECT_LT(text.find("savedAt"), text.find("token"));
  EXPECT_EQ(get(index()), "[\n  \"b1-im-bot\"\n]");
  EXPECT_EQ(*parse_json(get(config())),
            *parse_json(R"({"channels":{"openclaw-weixin":{"accounts":{},"enabled":true}},)"
                        R"("plugins":{"entries":{"openclaw-weixin":{"enabled":true}}}})"));
  EXPECT_EQ(mode_of(config()), 0600);
  EXPECT_TRUE(log.contains(
      "[Weixin] 准备保存配置: state_dir=\"" + home.data_dir().string() + "\", account_id=b1@im.bot, normalized_id=b1-im-bot"));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

// A user has one bot at a time: saving b2 for u1 removes b1, while the account of u2 stays
// untouched.
TEST_F(WeixinStore, SecondBotOfTheSameUserReplacesTheFirst) {
  ASSERT_TRUE(store_weixin_account(home.data_dir(), account("b1@im.bot", "u1")));
  ASSERT_TRUE(store_weixin_account(home.data_dir(), account("other@im.bot", "u2")));
  // Companion files that the save does not write itself, put here to see when they are kept and
  // when they are removed with their account.
  put(accounts() / "b1-im-bot.sync.json", "{}");
  put(accounts() / "b1-im-bot.context-tokens.json", "{}");
  put(accounts() / "other-im-bot.sync.json", "{}");
  // The same bot again keeps its index entry and companion files.
  ASSERT_TRUE(store_weixin_account(home.data_dir(), account("b1@im.bot", "u1", "new")));
  // b1 keeps its first place in the index, so saving the same bot again neither moves nor
  // duplicates the entry.
  EXPECT_EQ(*parse_json(get(index())), json({"b1-im-bot", "other-im-bot"}));
  EXPECT_TRUE(path_exists(accounts() / "b1-im-bot.sync.json"));
  EXPECT_EQ((*parse_json(get(accounts() / "b1-im-bot.json")))["token"], "new");

  ASSERT_TRUE(store_weixin_account(home.data_dir(), account("b2@im.bot", "u1")));
  // The replaced entry is taken out and the new one is added at the end.
  EXPECT_EQ(*parse_json(get(index())), json({"other-im-bot", "b2-im-bot"}));
  // The account file and both companions go together, so nothing of the old bot stays behind under
  // its id.
  for (const char* f : {"b1-im-bot.json", "b1-im-bot.sync.json", "b1-im-bot.context-tokens.json"})
    EXPECT_FALSE(path_exists(accounts() / f)) << f;
  EXPECT_TRUE(path_exists(accounts() / "other-im-bot.json"));
  EXPECT_TRUE(path_exists(accounts() / "other-im-bot.sync.json"));
}

TEST_F(WeixinStore, IndexEntriesAreNeverPaths) {
  // A file outside the folder that a crafted entry would reach.
  put(home.data_dir() / "openclaw-weixin" / "victim.json", R"({"userId":"u1"})");
  // Taken as a path from the accounts folder, ../victim would lead to the file above. Its userId
  // equals that of the account being saved, so following the entry would get the file removed as
  // that user's old bot. The entry itself stays in the list.
  put(index(), R"(["../victim","gone"])");
  ASSERT_TRUE(store_weixin_account(home.data_dir(), account("b1@im.bot", "u1")));
  EXPECT_TRUE(path_exists(home.data_dir() / "openclaw-weixin" / "victim.json"));
  EXPECT_EQ(*parse_json(get(index())), json({"../victim", "gone", "b1-im-bot"}));

  // The mapping leaves the space in place, so the id fails the check and is reported like a
  // missing parameter.
  auto refused = store_weixin_account(home.data_dir(), account("a b", "u1"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "缺少 ilink_bot_id 参数");
}

// One entry that is not a string invalidates the whole list, so "a" is dropped too. Its file
// belongs to the same user but stays, since the index no longer names it.
TEST_F(WeixinStore, CorruptIndexStartsAnEmptyList) {
  put(index(), R"(["a", 1])");
  put(accounts() / "a.json", R"({"userId":"u1"})");
  test::LogCapture log;
  ASSERT_TRUE(store_weixin_account(home.data_dir(), account("b1@im.bot", "u1")));
  EXPECT_EQ(*parse_json(get(index())), json({"b1-im-bot"}));
  EXPECT_TRUE(path_exists(accounts() / "a.json"));
  ASSERT_FALSE(log.lines().empty());
  bool warned = false;
  for (const auto& l : log.lines()) warned |= l.starts_with("WARN [Weixin] 解析账户索引失败: ");
  EXPECT_TRUE(warned);
}

// The channel entry is left alone if it already has accounts, even when it says enabled false.
// Without accounts it is replaced by a new enabled one. A plugin entry that is not enabled is
// replaced whole, which drops its x key, and unrelated keys such as models stay.
TEST_F(WeixinStore, GatewayEntriesWrittenOnlyOnAChange) {
  struct Case {
    const char* before;
    const char* after;  // nullptr: the file is left as it was
  };
  const Case cases[] = {
      {R"({"channels":{"openclaw-weixin":{"accounts":{"a":1},"enabled":true}},"plugins":{"entries":{"openclaw-weixin":{"enabled":true}}}})",
       nullptr},
      {R"({"channels":{"openclaw-weixin":{"accounts":{},"enabled":false}},"plugins":{"entries":{"openclaw-weixin":{"enabled":false,"x":1}}},"models":{"m":1}})",
       R"({"channels":{"openclaw-weixin":{"accounts":{},"enabled":false}},"plugins":{"entries":{"openclaw-weixin":{"enabled":true}}},"models":{"m":1}})"},
      {R"({"channels":{"feishu":{"appId":"f"},"openclaw-weixin":{"enabled":false}},"plugins":null})",
       R"({"channels":{"feishu":{"appId":"f"},"openclaw-weixin":{"accounts":{},"enabled":true}},"plugins":{"entries":{"openclaw-weixin":{"enabled":true}}}})"},
      {"null",
       R"({"channels":{"openclaw-weixin":{"accounts":{},"enabled":true}},"plugins":{"entries":{"openclaw-weixin":{"enabled":true}}}})"},
  };
  for (const auto& c : cases) {
    put(config(), c.before);
    test::LogCapture log;
    ASSERT_TRUE(store_weixin_account(home.data_dir(), account("b1@im.bot", "u1")));
    // A rewritten file is compared as parsed JSON, since its layout may change. One that needed no
    // change is compared as raw text, which a rewrite in another layout would fail.
    if (c.after) EXPECT_EQ(*parse_json(get(config())), *parse_json(c.after)) << c.before;
    else EXPECT_EQ(get(config()), c.before);
    bool logged = false;
    for (const auto& m : log.messages()) logged |= m.starts_with("[Weixin] OpenClaw 配置已更新: ");
    EXPECT_EQ(logged, c.after != nullptr) << c.before;
  }
}

// Covers a cut-off file, a top level that is not an object, and a wrong type at channels and at
// entries. In each case the save succeeds with a new configuration, and the old bytes stay in a
// file next to it.
TEST_F(WeixinStore, UnusableConfigIsKeptAside) {
  for (const char* text : {"{\"models\": {", "[1,2]", R"({"channels":"x"})", R"({"plugins":{"entries":3}})"}) {
    // A home for each text, because the files kept aside would otherwise add up and break the
    // count of one.
    test::TempHome own;
    auto cfg = own.data_dir() / ".openclaw.json";
    put(cfg, text);
    ASSERT_TRUE(store_weixin_account(own.data_dir(), account("b1@im.bot", "u1"))) << text;
    auto aside = test::paths_starting_with(own.data_dir(), ".openclaw.json.corrupt-");
    ASSERT_EQ(aside.size(), 1u) << text;
    EXPECT_EQ(get(aside[0]), text);
    EXPECT_TRUE(parse_json(get(cfg))->contains("plugins"));
  }
}

// A configuration that cannot be read is handled differently from one that reads but makes no
// sense: the save fails and leaves it where it is.
TEST_F(WeixinStore, UnreadableConfigIsNeverReplaced) {
  stdfs::create_directories(config());  // reading a folder fails
  auto r = store_weixin_account(home.data_dir(), account("b1@im.bot", "u1"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("读取配置失败: ")) << r.error();
  EXPECT_TRUE(stdfs::is_directory(config()));
}

// FIFOs where the save reads the index, an indexed account file or the gateway configuration:
// each is read as the save reads an unreadable file, and none waits for a writer.
TEST_F(WeixinStore, FifosInPlaceOfItsFilesNeverBlock) {
  struct Case {
    const char* name;
    // A function rather than a path, because it must run after the home has been emptied: the
    // second case also writes an index naming the account whose file becomes the FIFO.
    std::function<stdfs::path()> fifo;
    const char* error;    // the save's, or nullptr
    const char* warning;  // a line logged on the way
  } cases[] = {
      {"index", [this] { return index(); }, nullptr,
       "WARN [Weixin] 读取账户索引失败: not a regular file, 使用空列表"},
      {"indexed account file",
       [this] {
         put(index(), R"(["old"])");
         return accounts() / "old.json";
       },
       nullptr, nullptr},
      {"gateway configuration", [this] { return config(); }, "读取配置失败: not a regular file",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(home.data_dir());
    // Calling c.fifo() here, after remove_all, keeps the index written by the second case from
    // being deleted again.
    test::FifoInPlace fifo(c.fifo());
    test::LogCapture log;
    auto r = fifo.call([this] { return store_weixin_account(home.data_dir(), account("b1@im.bot", "u1")); });
    // Only the gateway configuration makes the save fail. An unreadable index counts as an empty
    // list, and an unreadable account file does not stop the save.
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
    if (c.warning) {
      auto lines = log.lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.warning), lines.end());
    }
  }
  // The plugin flag reads the same configuration.
  stdfs::remove_all(home.data_dir());
  test::FifoInPlace fifo(config());
  test::LogCapture log;
  EXPECT_FALSE(fifo.call([this] { return is_weixin_plugin_enabled_at(config()); }));
  EXPECT_TRUE(log.contains("[Weixin] 读取 .openclaw.json 失败: not a regular file"));
}

// Saves that run at once (the pool runs them side by side) each leave their account indexed.
TEST_F(WeixinStore, ConcurrentSavesKeepEveryAccount) {
  // A lost update depends on timing and may not show in one run, so the same race is tried 20
  // times from an empty folder.
  for (int round = 0; round < 20; ++round) {
    stdfs::remove_all(home.data_dir() / "openclaw-weixin");
    std::atomic<int> ready{0};
    std::vector<std::thread> saves;
    for (int i = 0; i < 3; ++i)
      saves.emplace_back([&, i] {
        // Each thread reports in and then spins until all three have, so that the saves start as
        // close together as possible.
        ++ready;
        while (ready.load() < 3) std::this_thread::yield();
        // Each save has its own user. With a shared one, the saves would replace each other's
        // accounts by design and the count would say nothing about the race.
        auto id = "cb" + std::to_string(i);
        EXPECT_TRUE(store_weixin_account(home.data_dir(), account(id, "user-" + id)));
      });
    for (auto& t : saves) t.join();
    auto ids = parse_json(get(index()))->get<std::vector<std::string>>();
    // The index lists accounts in the order the saves finished, which varies, so the ids are
    // sorted before comparing.
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(ids, (std::vector<std::string>{"cb0", "cb1", "cb2"})) << "round " << round;
  }
}

// A link in place of the Weixin folder or its accounts folder is replaced: the save writes into
// a folder of its own, and the clear leaves the link's target as it was.
TEST_F(WeixinStore, LinkedFoldersAreReplacedNeverFollowed) {
  for (const char* linked : {"openclaw-weixin", "openclaw-weixin/accounts"}) {
    SCOPED_TRACE(linked);
    stdfs::remove_all(home.data_dir());
    const auto target = home.path() / "elsewhere";
    stdfs::remove_all(target);
    stdfs::create_directories(target);
    const auto link = home.data_dir() / linked;
    // For the accounts link this creates a real openclaw-weixin folder first, so in each round
    // exactly one level is a link.
    stdfs::create_directories(link.parent_path());
    stdfs::create_directory_symlink(target, link);

    ASSERT_TRUE(store_weixin_account(home.data_dir(), account("b1@im.bot", "u1")));
    // An account file written through the link would have landed in the target, so an empty target
    // shows that the link was not followed.
    EXPECT_TRUE(stdfs::is_empty(target));
    EXPECT_FALSE(stdfs::is_symlink(link));
    EXPECT_TRUE(path_exists(accounts() / "b1-im-bot.json"));
    clear_weixin_files(home.data_dir());
    EXPECT_FALSE(path_exists(home.data_dir() / "openclaw-weixin"));
    EXPECT_TRUE(stdfs::is_directory(target));
    EXPECT_TRUE(stdfs::is_empty(target));
  }
}

TEST_F(WeixinStore, ClearRemovesTheFolder) {
  test::LogCapture log;
  // Clearing when there is no folder must not fail, and it still logs its two messages.
  clear_weixin_files(home.data_dir());
  EXPECT_EQ(log.messages().size(), 2u);
  ASSERT_TRUE(store_weixin_account(home.data_dir(), account("b1@im.bot", "u1")));
  clear_weixin_files(home.data_dir());
  EXPECT_FALSE(path_exists(home.data_dir() / "openclaw-weixin"));
  // The clear removes the Weixin folder but keeps the gateway configuration that the save has
  // written.
  EXPECT_TRUE(path_exists(config()));
}

}  // namespace
}  // namespace brontal::weixin
