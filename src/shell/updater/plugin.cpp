/*
 * Answers the updater's commands by running blocking work off the event loop and replying when it
 * ends. A check asks the endpoints in turn and files a newer version under a fresh id; the page
 * then passes that id to download, install or both. Each such run claims the entry, fetches or
 * takes the package bytes, verifies them, perhaps installs them, and releases the entry. The
 * shared State holds the entries, and every job keeps it alive through its own shared pointer, so
 * a job may outlast the plugin object.
 */
#include "shell/updater/plugin.hpp"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include <spdlog/spdlog.h>

#include "common/runtime.hpp"
#include "common/timings.hpp"
#include "net/http_client.hpp"
#include "shell/app_config.hpp"
#include "shell/command_group.hpp"
#include "shell/updater/install.hpp"
#include "shell/updater/manifest.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/relaunch.hpp"
#include "shell/updater/version.hpp"

namespace brontal::shell::updater {

namespace {

// 536,870,912 bytes, the body limit given to a package download, whose bytes are collected in
// memory.
constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;

// What a check answers when a newer version is offered.
struct UpdateOffer {
  std::uint64_t rid = 0;
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;

  static constexpr auto fields =
      record::table("UpdateOffer", record::field("rid", &UpdateOffer::rid),
                    record::field("currentVersion", &UpdateOffer::current_version),
                    record::field("version", &UpdateOffer::version), record::field("date", &UpdateOffer::date),
                    record::field("body", &UpdateOffer::body));
};

// One offered update, from the check that found it to its install. While busy is set, one run owns
// the entry and claim turns others away.
struct Update {
  std::string version;
  PlatformPackage package;
  std::optional<std::string> bytes;  // a downloaded and verified package
  bool busy = false;
};

}  // namespace

// The mutex guards updates and next_rid and is held only for short map accesses, not during a
// transfer or an install. The settings and emit are set in the constructor and only read
// afterwards, so jobs use them without it.
struct UpdaterPlugin::State {
  UpdaterSettings settings;
  Emit emit;
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::map<std::uint64_t, Update> updates;
  // Ids start at 1, so the default rid of 0 in the arguments matches no entry.
  std::uint64_t next_rid = 1;
  std::mutex install_mutex;  // one install at a time

  // The texts of the failures carry the phrases the interface sorts them by: "network" for the
  // transport, "did not respond with a successful status code" for the status.
  Result<net::HttpResponse> fetch_manifest(const std::string& url) {
    net::HttpRequest req;
    req.url = url;
    req.timeout = settings.check_timeout;
    // Connecting may not take longer than the whole check: a limit of 5 s for the check would cut
    // a connect limit of 10 s to 5 s.
    req.connect_timeout = std::min(timing(Timing::UpdaterConnectTimeout), settings.check_timeout);
    req.allow_http = settings.allow_http;
    // The request reads the flag through this pointer; it stays valid because the running job
    // holds the State.
    req.cancel = &cancel;
    auto resp = net::http_request(req);
    if (!resp) return fail("network error while fetching the update manifest: " + resp.error());
    if (!resp->success())
      return fail("the update endpoint did not respond with a successful status code (" + resp->status_text() + ")");
    return resp;
  }

  // A null answer means there is nothing newer, which is a success and not an error.
  Result<ordered_json> check() {
    auto current = parse_semver(settings.current_version);
    if (!current) return fail("the running version `" + settings.current_version + "` is not a semantic version");
    if (settings.endpoints.empty()) return fail("no update endpoint is configured");
    std::string last_error;
    for (const auto& endpoint : settings.endpoints) {
      auto resp = fetch_manifest(endpoint);
      // Only a failed fetch moves on to the next endpoint. Once a manifest has arrived, a parse
      // error or a lacking package ends the check, and if no endpoint answers, the last one's
      // error is reported.
      if (!resp) {
        last_error = resp.error();
        continue;
      }
      auto manifest = parse_manifest(resp->body);
      if (!manifest) return fail(manifest.error());
      auto package = choose_package(*manifest, settings.platform_keys);
      if (!package) return fail(package.error());
      // Equal versions are no update either: with 1.3.0 running, 1.3.0, 1.3.0+7 and 1.3.0-rc.1 all
      // answer null. The package was chosen before this, so a manifest without one for this
      // machine fails even when its version is old.
      if (compare(manifest->semver, *current) <= 0) {
        spdlog::info("[Updater] no update: {} offered, {} running", manifest->version, settings.current_version);
        return ordered_json(nullptr);
      }
      std::uint64_t rid;
      {
        std::lock_guard lk(mutex);
        rid = next_rid++;
        updates[rid] = Update{manifest->version, std::move(*package), std::nullopt, false};
      }
      spdlog::info("[Updater] update {} available ({} running)", manifest->version, settings.current_version);
      return record::to_json(UpdateOffer{rid, settings.current_version, manifest->version, manifest->pub_date,
                                         manifest->notes});
    }
    return fail(last_error);
  }

  void progress(std::uint64_t rid, const char* event, ordered_json data) {
    ordered_json payload = ordered_json::object();
    payload["rid"] = rid;
    payload["event"] = event;
    // A null leaves the "data" key out altogether, as for "Finished".
    if (!data.is_null()) payload["data"] = std::move(data);
    if (emit) emit(kDownloadProgressEvent, payload);
  }

  // Claims the update for one download or install at a time.
  // The offered version and its package.
  Result<std::pair<std::string, PlatformPackage>> claim(std::uint64_t rid, bool need_bytes) {
    // Test and set of busy happen under one lock, so two calls for the same id cannot both pass.
    // The version and package are returned as copies, to be used after the lock is gone. Each
    // successful claim needs a release, or the entry stays busy.
    std::lock_guard lk(mutex);
    auto it = updates.find(rid);
    if (it == updates.end()) return fail("unknown update " + std::to_string(rid) + "; check for updates again");
    if (it->second.busy) return fail("the update is already being downloaded or installed");
    if (need_bytes && !it->second.bytes) return fail("the update has not been downloaded yet");
    it->second.busy = true;
    return std::make_pair(it->second.version, it->second.package);
  }

  // An installed entry is erased, so its id is unknown from then on. Otherwise the entry is free
  // again, and without new bytes it keeps what it held: a failed second download leaves the
  // earlier verified package in place.
  void release(std::uint64_t rid, std::optional<std::string> bytes, bool installed) {
    std::lock_guard lk(mutex);
    auto it = updates.find(rid);
    if (it == updates.end()) return;
    if (installed) {
      updates.erase(it);
      return;
    }
    it->second.busy = false;
    if (bytes) it->second.bytes = std::move(bytes);
  }

  std::optional<std::string> take_bytes(std::uint64_t rid) {
    std::lock_guard lk(mutex);
    auto it = updates.find(rid);
    if (it == updates.end() || !it->second.bytes) return std::nullopt;
    auto out = std::move(it->second.bytes);
    // A moved-from optional still counts as holding a value; without the reset, claim would take
    // the emptied entry for a downloaded one.
    it->second.bytes.reset();
    return out;
  }

  Result<std::string> download(std::uint64_t rid, const PlatformPackage& package) {
    net::HttpRequest req;
    req.url = package.url;
    req.timeout = std::chrono::milliseconds(0);
    req.connect_timeout = timing(Timing::UpdaterConnectTimeout);
    req.stall_timeout = timing(Timing::UpdaterDownloadStall);
    req.allow_http = settings.allow_http;
    req.max_body = kMaxPackageBytes;
    req.cancel = &cancel;
    std::string bytes;
    // The handlers write to the local bytes by reference, so they are of use only while
    // http_stream runs.
    net::StreamHandlers handlers;
    handlers.on_start = [&](std::optional<std::uint64_t> length) {
      if (length) bytes.reserve(*length);
      ordered_json data = ordered_json::object();
      // The length is null when the server names none; the page can still add up the chunk
      // lengths.
      data["contentLength"] = length ? ordered_json(*length) : ordered_json(nullptr);
      progress(rid, "Started", std::move(data));
    };
    handlers.on_chunk = [&](std::string_view chunk) {
      bytes.append(chunk);
      ordered_json data = ordered_json::object();
      data["chunkLength"] = chunk.size();
      progress(rid, "Progress", std::move(data));
    };
    spdlog::info("[Updater] downloading {}", package.url);
    auto resp = net::http_stream(req, handlers);
    if (!resp) return fail("network error while downloading the update: " + resp.error());
    if (!resp->success())
      return fail("the update server did not respond with a successful status code (" + resp->status_text() +
                  ") for the package");
    // Tells only that the transfer is complete. Verification comes later, so the command's reply,
    // not this event, says whether the update is good.
    progress(rid, "Finished", nullptr);
    spdlog::info("[Updater] downloaded {} bytes", bytes.size());
    return bytes;
  }

  // The signature must verify on these bytes and vouch, in its trusted comment, for the very
  // version and file the manifest offers: an older package signed with the same key is no update.
  Result<void> verify(const std::string& version, const PlatformPackage& package, std::string_view bytes) {
    // The comment can be compared only once its signature has verified. If 1.3.0 is offered, a
    // package whose comment says "version:1.2.0" is refused here although its signature matches.
    auto comment = verify_encoded(settings.pubkey, package.signature, bytes);
    auto ok = comment ? check_trusted_comment(*comment, version, package.url) : Result<void>(fail(comment.error()));
    if (!ok) return fail("the update package's signature is not valid: " + ok.error());
    return {};
  }

  Result<void> install(const std::string& version, const PlatformPackage& package, std::string_view bytes) {
    if (auto ok = verify(version, package, bytes); !ok) return ok;
    auto target = install_target_of(settings.executable);
    if (!target) return fail(target.error());
    // The busy flag covers a single id, so two different updates could get this far together; this
    // lock makes the second wait.
    std::lock_guard lk(install_mutex);
    spdlog::info("[Updater] installing into {}", target->folder.string());
    if (auto ok = install_package(bytes, *target); !ok) return fail("the update could not be installed: " + ok.error());
    spdlog::info("[Updater] update installed");
    return {};
  }

  // download: fetch and verify, keep the bytes; install: verify the kept bytes and install
  // them; both: fetch, verify, install. Each path checks the very bytes it hands on.
  Result<void> run(std::uint64_t rid, bool fetch, bool put_in_place) {
    // Without a fetch the bytes must already be there, so claim is asked to insist on them. A
    // refused claim returns at once and must not release, since the entry may belong to another
    // run.
    auto claimed = claim(rid, !fetch);
    if (!claimed) return fail(claimed.error());
    const auto& [version, package] = *claimed;
    std::string bytes;
    // Starts as a success and turns into a failure if the download fails. From here on there is no
    // return before the release below.
    Result<void> outcome;
    if (fetch) {
      auto got = download(rid, package);
      if (got) bytes = std::move(*got);
      else outcome = fail(got.error());
    } else {
      // The bytes leave the entry, so after a failed install the update has to be downloaded
      // again.
      bytes = take_bytes(rid).value_or(std::string());
    }
    if (outcome) outcome = put_in_place ? install(version, package, bytes) : verify(version, package, bytes);
    if (!outcome) spdlog::warn("[Updater] {}", outcome.error());
    // Only a verified download waits for its install; an installed update is done.
    bool keep = outcome && !put_in_place;
    // A download that verified hands its bytes back, a finished install erases the entry, and a
    // failure just clears busy.
    release(rid, keep ? std::optional<std::string>(std::move(bytes)) : std::nullopt, outcome && put_in_place);
    return outcome;
  }
};

namespace {

// Coroutines take their inputs by value: a lambda's captures would not outlive its first await.
Task<void> answer_check(std::shared_ptr<UpdaterPlugin::State> st, UpdaterPlugin::Reply reply) {
  // The captured pointer keeps the State alive until the job ends, even if the plugin is destroyed
  // meanwhile.
  auto job = [st] { return st->check(); };  // named: see run_blocking
  auto out = co_await run_blocking(std::move(job));
  if (out) {
    reply(true, std::move(*out));
  } else {
    spdlog::warn("[Updater] check failed: {}", out.error());
    reply(false, out.error());
  }
}

Task<void> answer_run(std::shared_ptr<UpdaterPlugin::State> st, UpdaterPlugin::Reply reply, std::uint64_t rid,
                      bool fetch, bool put_in_place) {
  auto job = [st, rid, fetch, put_in_place] { return st->run(rid, fetch, put_in_place); };  // named: see run_blocking
  auto out = co_await run_blocking(std::move(job));
  // Success carries no value. A failure is not logged here, as run has already logged those that
  // follow a claim.
  if (out) reply(true, nullptr);
  else reply(false, out.error());
}

}  // namespace

UpdaterSettings updater_settings(const ApplicationContext& context) {
  UpdaterSettings s;
  s.endpoints = context.updater.endpoints;
  s.pubkey = context.updater.pubkey;
  s.current_version = context.version;
  // Asked for while the settings are built, so that the path is read before an update started with
  // them replaces the file.
  s.executable = startup_executable();
  s.platform_keys = this_platform_keys();
#ifdef BRONTAL_AUTOMATION
  // An empty variable counts as unset. The test endpoint replaces the whole list, and plain http
  // is allowed only along with it; the key is replaced independently.
  if (const char* endpoint = std::getenv("BRONTAL_UPDATER_ENDPOINT"); endpoint && *endpoint) {
    s.endpoints = {endpoint};
    s.allow_http = true;
  }
  if (const char* key = std::getenv("BRONTAL_UPDATER_PUBKEY"); key && *key) s.pubkey = key;
#endif
  return s;
}

UpdaterPlugin::UpdaterPlugin(UpdaterSettings settings, Emit emit) : state_(std::make_shared<State>()) {
  state_->settings = std::move(settings);
  state_->emit = std::move(emit);
}

// Sets the flag and does not wait; requests still running see it through their cancel pointer, and
// the State goes with its last holder.
UpdaterPlugin::~UpdaterPlugin() { state_->cancel = true; }

namespace {

struct UpdateArgs {
  std::uint64_t rid = 0;
  static constexpr auto fields = record::table("UpdateArgs", record::field("rid", &UpdateArgs::rid));
};

using StatePtr = std::shared_ptr<UpdaterPlugin::State>;

// download: fetch and verify; install: put the downloaded bytes in place; both: all of it.
template <bool Fetch, bool PutInPlace>
void start_run(StatePtr& st, UpdateArgs args, core::Reply reply) {
  Runtime::current().spawn(answer_run(st, std::move(reply), args.rid, Fetch, PutInPlace));
}

const CommandGroup<StatePtr>& updater_plugin() {
  // Built once, at the first use. Handling and describing read the same table, so a command added
  // here appears in both.
  static const CommandGroup<StatePtr> group = [] {
    CommandGroup<StatePtr> g;
    g.task<core::NoArgs>("plugin:updater|check", [](StatePtr& st, core::NoArgs, core::Reply reply) {
      Runtime::current().spawn(answer_check(st, std::move(reply)));
    });
    g.task<UpdateArgs>("plugin:updater|download", start_run<true, false>);
    g.task<UpdateArgs>("plugin:updater|install", start_run<false, true>);
    g.task<UpdateArgs>("plugin:updater|download_and_install", start_run<true, true>);
    return g;
  }();
  return group;
}

}  // namespace

bool UpdaterPlugin::handle(const std::string& name, const json& args, const Reply& reply) {
  return updater_plugin().handle(state_, name, args, reply);
}

std::vector<core::CommandInfo> command_infos() { return updater_plugin().describe(); }

}  // namespace brontal::shell::updater
