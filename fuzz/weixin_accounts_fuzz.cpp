// The Weixin plugin's files as a save finds them: the account index, another bot's account file
// and ".openclaw.json", given as three parts of the input split at NUL bytes. Whatever they hold,
// the save writes inside the product data folder only and leaves files the plugin can read.
#include "core/paths.hpp"
#include "fuzz/fuzz_support.hpp"
#include "weixin/accounts.hpp"

using namespace brontal;
namespace stdfs = std::filesystem;

namespace {

std::vector<std::string_view> parts_of(std::string_view input) {
  std::vector<std::string_view> parts;
  for (int i = 0; i < 2; ++i) {
    auto nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    parts.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  parts.push_back(input);
  return parts;
}

void put(const stdfs::path& path, std::string_view text) {
  stdfs::create_directories(path.parent_path());
  if (!write_file_atomic(path, text)) fuzz::broken("the fuzz HOME takes the file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const stdfs::path home = fuzz::quiet_private_home();
  const stdfs::path dir = core::product_data_dir();
  std::error_code ec;
  stdfs::remove_all(dir, ec);
  auto parts = parts_of(fuzz::text_of(data, size));
  const stdfs::path weixin = dir / "openclaw-weixin";
  put(weixin / "accounts.json", parts[0]);
  if (parts.size() > 1) put(weixin / "accounts" / "old-bot.json", parts[1]);
  if (parts.size() > 2) put(dir / ".openclaw.json", parts[2]);

  // The other bot goes when the index lists it and its file names the same user.
  auto listed = parse_json(parts[0]);
  auto other = parts.size() > 1 ? parse_json(parts[1]) : Result<json>(fail("none"));
  bool same_user = listed && listed->is_array() &&
                   std::all_of(listed->begin(), listed->end(), [](const json& v) { return v.is_string(); }) &&
                   std::count(listed->begin(), listed->end(), json("old-bot")) > 0 && other &&
                   find_member(*other, "userId") && *find_member(*other, "userId") == "user-1";

  weixin::WeixinAccount account{"https://ilink.example", "bot-token", "new@im.bot", "user-1"};
  auto saved = weixin::store_weixin_account(dir, account);

  for (const auto& entry : stdfs::directory_iterator(home))
    fuzz::check(entry.path() == dir, "nothing is written outside the product data folder");
  if (!saved) return 0;
  fuzz::check(*saved == "new-im-bot", "the account id is the bot id with separators replaced");

  auto index = read_file(weixin / "accounts.json");
  auto ids = index ? parse_json(*index) : Result<json>(fail("unreadable"));
  fuzz::check(ids && ids->is_array(), "the index is a JSON array");
  // An index that listed it already stays as it was, repeats included.
  fuzz::check(std::count(ids->begin(), ids->end(), json(*saved)) >= 1, "the index lists the account");
  for (const auto& id : *ids) fuzz::check(id.is_string(), "the index holds texts only");
  if (same_user) {
    fuzz::check(!path_exists(weixin / "accounts" / "old-bot.json"), "the same user's other bot is removed");
    fuzz::check(std::count(ids->begin(), ids->end(), json("old-bot")) == 0, "and leaves the index");
  }

  auto file = read_file(weixin / "accounts" / "new-im-bot.json");
  auto stored = file ? parse_json(*file) : Result<json>(fail("unreadable"));
  fuzz::check(stored && string_at(*stored, "/token") == "bot-token" && string_at(*stored, "/userId") == "user-1",
              "the account file holds the account");

  auto config_text = read_file(dir / ".openclaw.json");
  auto config = config_text ? parse_json(*config_text) : Result<json>(fail("unreadable"));
  fuzz::check(config && config->is_object(), "the gateway config is an object");
  const json* enabled = find_pointer(*config, "/plugins/entries/openclaw-weixin/enabled");
  fuzz::check(enabled && *enabled == true, "the plugin is switched on");
  fuzz::check(find_pointer(*config, "/channels/openclaw-weixin/accounts") != nullptr, "the channel has accounts");
  return 0;
}
