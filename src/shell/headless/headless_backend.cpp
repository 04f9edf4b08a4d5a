#include "shell/headless/headless_backend.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/system_utils.hpp"
#include "shell/updater/plugin.hpp"

namespace brontal::shell {

HeadlessBackend::HeadlessBackend(std::istream& in, std::FILE* out) : in_(in), out_(out) {}

// Defined here because the header only declares UpdaterPlugin, and the unique_ptr needs the full
// type to delete it.
HeadlessBackend::~HeadlessBackend() = default;

// Events and answers are written whole, in the order they are handed over, under one lock: a
// command's answer comes after every event it raised before answering, as in the window.
void HeadlessBackend::write_line(const ordered_json& line) {
  auto text = to_compact_text(line) + "\n";
  std::lock_guard lk(write_mutex_);
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

// There is no listener check here: each event is written out and reported as sent.
Result<void> HeadlessBackend::emit(const std::string& event, const ordered_json& payload) {
  ordered_json line = ordered_json::object();
  line["event"] = event;
  line["payload"] = payload;
  write_line(line);
  return {};
}

Result<void> HeadlessBackend::open_url(const std::string& url) {
  auto out = platform::run_system_util(platform::SystemUtil::Opener, {url});
  if (!out) return fail(out.error());
  if (!out->success()) return fail(out->status_text());
  return {};
}

void HeadlessBackend::post_main(std::function<void()> fn) {
  {
    std::lock_guard lk(queue_mutex_);
    queue_.push_back(std::move(fn));
  }
  queue_cv_.notify_one();
}

void HeadlessBackend::request_exit(int code) {
  std::lock_guard lk(queue_mutex_);
  // The first request decides the code: request_exit(3) followed by request_exit(0) ends with 3.
  if (!exit_requested_) exit_code_ = code;
  exit_requested_ = true;
  queue_cv_.notify_one();
}

// A driver has nothing to restart into: it ends like an exit request.
void HeadlessBackend::restart() { request_exit(0); }

namespace {

// What the call's arguments named twice, kept alive with the rest of the line's findings.
std::shared_ptr<const RepeatedKeys> repeated_in_args(RepeatedKeys&& line) {
  if (line.empty()) return nullptr;
  auto whole = std::make_shared<const RepeatedKeys>(std::move(line));
  const RepeatedKeys* args = whole->member("args");
  if (!args) return nullptr;
  // Points at the "args" part but shares ownership of the whole, so the part stays valid as long
  // as the call holds it.
  return std::shared_ptr<const RepeatedKeys>(whole, args);
}

}  // namespace

void HeadlessBackend::handle_line(const std::string& line, Result<json> parsed,
                                  std::shared_ptr<const RepeatedKeys> repeated) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  if (!parsed || !parsed->is_object()) {
    std::fprintf(stderr, "[headless] ignoring input line that is not a JSON object: %s\n", line.c_str());
    return;
  }
  const json* cmd = find_member(*parsed, "cmd");
  if (!cmd || !cmd->is_string()) {
    std::fprintf(stderr, "[headless] ignoring input line without a \"cmd\" string: %s\n", line.c_str());
    return;
  }
  // Echoed in the answer just as it came, or as null when the line has none.
  json id = parsed->value("id", json());
  IpcCall call;
  call.name = cmd->get<std::string>();
  auto args = parsed->find("args");
  call.args = args != parsed->end() ? std::move(*args) : json::object();
  call.repeated_keys = std::move(repeated);
  {
    std::lock_guard lk(queue_mutex_);
    // Counted before the router sees the call, because the reply may come at once and must find
    // the call already counted.
    ++pending_;
  }
  call.reply = core::respond_once([this, id](bool ok, ordered_json value) {
    ordered_json out = ordered_json::object();
    out["id"] = id;
    out["ok"] = ok;
    out[ok ? "result" : "error"] = value;
    // Written before the count falls, so that once run() sees zero open calls their answers are
    // already out.
    write_line(out);
    {
      std::lock_guard lk(queue_mutex_);
      --pending_;
    }
    queue_cv_.notify_one();
  });
  router_.handle(std::move(call));
}

int HeadlessBackend::run(const ApplicationContext& context, core::RunHooks hooks) {
  hooks_ = std::move(hooks);
  updater_ = std::make_unique<updater::UpdaterPlugin>(
      updater::updater_settings(context),
      [this](const std::string& event, const ordered_json& payload) { (void)emit(event, payload); });
  router_.add([this](const std::string& name, const json& args, const core::Reply& reply) {
    return updater_ && updater_->handle(name, args, reply);
  });
  router_.set_invoke(hooks_.invoke);
  if (hooks_.setup) hooks_.setup();
  std::thread reader([this] {
    std::string line;
    while (std::getline(in_, line)) {
      RepeatedKeys repeated;
      auto parsed = parse_json_with_repeats(line, repeated);
      if (parsed && parsed->is_object() && !parsed->contains("cmd")) {
        if (const json* ms = find_member(*parsed, "sleep_ms")) {
          if (auto n = decode_u64(*ms)) std::this_thread::sleep_for(std::chrono::milliseconds(*n));
          continue;
        }
      }
      {
        std::lock_guard lk(queue_mutex_);
        if (exit_requested_) return;
        // Calls are delivered on the main thread, as the window delivers the page's calls.
        queue_.push_back([this, line, parsed = std::move(parsed),
                          args_repeated = repeated_in_args(std::move(repeated))]() mutable {
          handle_line(line, std::move(parsed), std::move(args_repeated));
        });
      }
      queue_cv_.notify_one();
    }
    {
      std::lock_guard lk(queue_mutex_);
      input_ended_ = true;
    }
    queue_cv_.notify_one();
  });
  // A read blocked on the input cannot be cancelled, so the reader is never joined: an exit a
  // signal requests must not wait for the next line. It is the one detached thread.
  reader.detach();

  int code = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lk(queue_mutex_);
      queue_cv_.wait(lk, [this] { return !queue_.empty() || exit_requested_ || (input_ended_ && pending_ == 0); });
      if (exit_requested_) {
        code = exit_code_;
        break;
      }
      if (queue_.empty()) break;  // input ended and every call is answered
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
  updater_.reset();
  if (hooks_.on_run_event) {
    hooks_.on_run_event({core::RunEventKind::ExitRequested, {}});
    hooks_.on_run_event({core::RunEventKind::Exit, {}});
  }
  return code;
}

}  // namespace brontal::shell
