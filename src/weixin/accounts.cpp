#include "weixin/accounts.hpp"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/fs.hpp"
#include "common/strings.hpp"
#include "openclaw/config.hpp"
#include "openclaw/gateway_protocol.hpp"

namespace brontal::weixin {

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kWeixinDir = "openclaw-weixin";
constexpr const char* kAccountsDir = "accounts";
constexpr const char* kIndexFile = "accounts.json";

std::string quoted(const stdfs::path& p) { return debug_quoted(path_text(p)); }

std::mutex& weixin_files_lock() {
  static std::mutex lock;
  return lock;
}

// A missing file is an ordinary first run and gives an empty list without a warning; nullopt means
// a read or parse failure that has been logged. A single element that is not a string rejects the
// whole index.
std::optional<std::vector<std::string>> load_index(const stdfs::path& path) {
  if (!path_exists(path)) return std::vector<std::string>{};
  auto text = read_file(path);
  if (!text) {
    spdlog::warn("[Weixin] 读取账户索引失败: {}, 使用空列表", text.error());
    return std::nullopt;
  }
  auto parsed = parse_json(*text);
  std::string why;
  if (!parsed) why = parsed.error();
  else if (!parsed->is_array()) why = invalid_type(*parsed, "a sequence");
  else
    for (const auto& item : *parsed)
      if (!item.is_string()) {
        why = invalid_type(item, "a string");
        break;
      }
  if (!why.empty()) {
    spdlog::warn("[Weixin] 解析账户索引失败: {}, 使用空列表", why);
    return std::nullopt;
  }
  return parsed->get<std::vector<std::string>>();
}

Result<void> write_index(const stdfs::path& path, const std::vector<std::string>& ids) {
  return openclaw::write_json_file(path, json(ids));
}

Result<void> write_gateway_entries(const stdfs::path& data_dir) {
  const char* name = openclaw::gateway::kConfigFileName;
  auto path = data_dir / name;
  // Held from the load to the write, so another holder of this lock cannot change the file in
  // between and have its edit overwritten.
  std::lock_guard lock(openclaw::openclaw_config_lock());
  auto doc = openclaw::load_openclaw_config_for_edit(
      path, {"/channels", "/plugins", "/plugins/entries"},
      [name](const std::string& reason) { spdlog::warn("[Weixin] 解析 {} 失败: {}, 使用空配置", name, reason); });
  if (!doc) {
    if (doc.error().read) return fail("读取配置失败: " + doc.error().text);
    return fail("写入配置失败: " + doc.error().text);
  }
  // Nothing changed means no write, so the file stays untouched when both entries are already
  // there.
  if (!enable_weixin_entries(*doc)) return {};
  if (auto w = openclaw::write_json_file(path, *doc); !w) return fail("写入配置失败: " + w.error());
  spdlog::info("[Weixin] OpenClaw 配置已更新: {}", quoted(path));
  return {};
}

}  // namespace

Result<WeixinAccount> read_account_payload(const json& payload) {
  WeixinAccount out;
  std::pair<const char*, std::string*> keys[] = {{"baseurl", &out.baseurl},
                                                 {"bot_token", &out.bot_token},
                                                 {"ilink_bot_id", &out.ilink_bot_id},
                                                 {"ilink_user_id", &out.ilink_user_id}};
  for (auto& [key, slot] : keys) {
    // A payload that is not an object counts as having no keys, so the error names baseurl. An
    // empty text passes here; an empty ilink_bot_id is refused later by store_weixin_account.
    const json* v = payload.is_object() ? find_member(payload, key) : nullptr;
    if (!v || !v->is_string()) return fail(fmt::format("缺少 {} 参数", key));
    *slot = v->get<std::string>();
  }
  return out;
}

std::string weixin_account_id(std::string_view ilink_bot_id) {
  std::string id(ilink_bot_id);
  for (char& c : id)
    if (c == '@' || c == '.' || c == '/') c = '-';
  return id;
}

bool is_safe_account_id(std::string_view id) {
  // At 128 characters the longest suffix used here, ".context-tokens.json" with 20, makes a name
  // of 148, below the usual limit of 255 bytes.
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string saved_at_text(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(when.time_since_epoch()).count();
  auto secs = ns / 1'000'000'000;
  auto frac = ns % 1'000'000'000;
  // Division rounds toward zero, so times before 1970 need a borrow: -500,000,000 ns gives 0 s and
  // a negative rest, which becomes -1 s and 500,000,000 ns, that is 23:59:59.500.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char head[32];
  std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string fraction;
  // Tries the shortest form first: 120,000,000 ns gives ".120", 120,500,000 gives ".120500", 1
  // gives ".000000001", and a whole second gives no fraction.
  if (frac % 1'000'000 == 0 && frac != 0) fraction = fmt::format(".{:03}", frac / 1'000'000);
  else if (frac % 1'000 == 0 && frac != 0) fraction = fmt::format(".{:06}", frac / 1'000);
  else if (frac != 0) fraction = fmt::format(".{:09}", frac);
  return std::string(head) + fraction + "+00:00";
}

std::string account_file_text(const WeixinAccount& account, std::chrono::system_clock::time_point when) {
  // The bot id is not written here; it survives only in its normalised form, as the file name and
  // in the index.
  json file = {{"baseUrl", account.baseurl},
               {"savedAt", saved_at_text(when)},
               {"token", account.bot_token},
               {"userId", account.ilink_user_id}};
  return to_pretty_text(file);
}

bool enable_weixin_entries(json& config) {
  if (config.is_null()) config = json::object();
  bool changed = false;
  // The objects filled in here and under plugins need no flag of their own: a new parent has no
  // Weixin entry yet, so the check that follows sets changed.
  if (!config.contains("channels") || config["channels"].is_null()) config["channels"] = json::object();
  json& channel = config["channels"]["openclaw-weixin"];
  // The lookup above inserts null for a missing key, so this test covers both an absent entry and
  // one of the wrong type. An object that has "accounts" is kept as it stands.
  if (!channel.is_object() || !channel.contains("accounts")) {
    channel = {{"accounts", json::object()}, {"enabled", true}};
    changed = true;
  }
  if (!config.contains("plugins") || config["plugins"].is_null()) config["plugins"] = json::object();
  json& plugins = config["plugins"];
  if (!plugins.contains("entries") || plugins["entries"].is_null()) plugins["entries"] = json::object();
  json& entry = plugins["entries"]["openclaw-weixin"];
  const json* enabled = entry.is_object() ? find_member(entry, "enabled") : nullptr;
  // Only the boolean true counts as switched on; false, 1 or "true" leads to a fresh entry holding
  // nothing but enabled.
  if (!enabled || !enabled->is_boolean() || !enabled->get<bool>()) {
    entry = {{"enabled", true}};
    changed = true;
    spdlog::info("[Weixin] 插件配置已更新: enabled = true");
  }
  return changed;
}

Result<std::string> store_weixin_account(const stdfs::path& data_dir, const WeixinAccount& account) {
  // Saves run side by side on the pool: the index's read-modify-write must not interleave, or
  // one save's entry is lost.
  std::lock_guard lock(weixin_files_lock());
  const auto weixin_dir = data_dir / kWeixinDir;
  const auto accounts_dir = weixin_dir / kAccountsDir;
  const auto index_path = weixin_dir / kIndexFile;
  const std::string id = weixin_account_id(account.ilink_bot_id);
  spdlog::info("[Weixin] 准备保存配置: state_dir={}, account_id={}, normalized_id={}", quoted(data_dir),
               account.ilink_bot_id, id);
  // The id names files: anything that could leave the folder or hide a file is refused.
  if (!is_safe_account_id(id)) return fail("缺少 ilink_bot_id 参数");

  std::error_code ec;
  // A link in place of either folder is replaced, never followed, as linked files are: the token
  // must not land wherever it points (and stay there after a clear).
  for (const auto& dir : {weixin_dir, accounts_dir}) {
    if (!stdfs::is_symlink(stdfs::symlink_status(dir, ec))) continue;
    if (!stdfs::remove(dir, ec) || ec) return fail("创建账户目录失败: " + ec.message());
  }
  if (!stdfs::is_directory(accounts_dir, ec)) {
    if (auto d = create_dirs(accounts_dir, 0700); !d) return fail("创建账户目录失败: " + d.error());
    spdlog::info("[Weixin] 创建账户目录: {}", quoted(accounts_dir));
  }
  const auto file = accounts_dir / (id + ".json");
  if (auto w = write_file_atomic(file, account_file_text(account, std::chrono::system_clock::now()), 0600); !w)
    return fail("写入账户数据失败: " + w.error());
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return fail("获取文件元数据失败: " + errno_text(errno));
  if (::chmod(file.c_str(), 0600) != 0) return fail("设置文件权限失败: " + errno_text(errno));
  spdlog::info("[Weixin] 账户数据已保存到: {}", quoted(file));

  std::vector<std::string> ids = load_index(index_path).value_or(std::vector<std::string>{});
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
    ids.push_back(id);
    if (auto w = write_index(index_path, ids); !w) return fail("写入账户索引失败: " + w.error());
    spdlog::info("[Weixin] 账户索引已更新: {}", quoted(index_path));
  }

  std::vector<std::string> marked;
  for (const auto& other : ids) {
    if (other == id || !is_safe_account_id(other)) continue;
    if (std::find(marked.begin(), marked.end(), other) != marked.end()) continue;
    auto text = read_file(accounts_dir / (other + ".json"));
    if (!text) continue;
    auto parsed = parse_json(*text);
    if (!parsed) continue;
    const json* user = find_member(*parsed, "userId");
    if (user && user->is_string() && user->get_ref<const std::string&>() == account.ilink_user_id) {
      spdlog::info("[Weixin] 发现同一用户的旧账户: {}, 将删除", other);
      marked.push_back(other);
    }
  }
  for (const auto& old : marked)
    for (const char* suffix : {".json", ".sync.json", ".context-tokens.json"}) stdfs::remove(accounts_dir / (old + suffix), ec);
  if (!marked.empty()) {
    std::erase_if(ids, [&](const std::string& s) { return std::find(marked.begin(), marked.end(), s) != marked.end(); });
    if (auto w = write_index(index_path, ids); !w) return fail("写入账户索引失败: " + w.error());
  }

  if (auto w = write_gateway_entries(data_dir); !w) return fail(w.error());
  spdlog::info("[Weixin] 配置保存完成，账户: {}", id);
  return id;
}

void clear_weixin_files(const stdfs::path& data_dir) {
  std::lock_guard lock(weixin_files_lock());
  const auto dir = data_dir / kWeixinDir;
  spdlog::info("[Weixin] 开始清除微信配置: {}", quoted(dir));
  std::error_code ec;
  if (stdfs::exists(stdfs::symlink_status(dir, ec))) {
    stdfs::remove_all(dir, ec);
    if (ec) spdlog::warn("[Weixin] 删除微信配置目录失败: {}", ec.message());
    else spdlog::info("[Weixin] 微信配置目录已删除: {}", quoted(dir));
  }
  spdlog::info("[Weixin] 微信配置清除完成");
}

}  // namespace brontal::weixin
