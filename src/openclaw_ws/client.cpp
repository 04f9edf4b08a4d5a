#include "openclaw_ws/client.hpp"

#include <spdlog/spdlog.h>

#include "common/clock.hpp"
#include "common/fs.hpp"
#include "common/mask.hpp"
#include "common/strings.hpp"
#include "common/uuid.hpp"
#include "core/paths.hpp"
#include "net/ws_transport.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw/manager.hpp"

namespace brontal::openclaw_ws {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace di = device_identity;

namespace {

const std::vector<std::string> kScopes = {"operator.write", "operator.admin"};
constexpr const char* kClientId = "openclaw-macos";
constexpr const char* kClientMode = "ui";
constexpr const char* kRole = "operator";

void spawn_detached(const asio::any_io_executor& ex, Task<void> task) {
  asio::co_spawn(ex, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      report_panic("gateway client task", ex.what());
    } catch (...) {
      report_panic("gateway client task", "unknown exception");
    }
  });
}

Task<void> sleep_until(Clock::time_point t) {
  auto now = Clock::now();
  if (t > now) co_await sleep_for(t - now);
}

// Peer texts in log lines: no forged line breaks.
std::string peer(std::string_view text) { return escape_control_chars(text); }

// Masked first, then cut: one huge reply must not flood the log.
std::string masked_pretty(const json& frame) { return cut_to_length(to_pretty_text(mask_json_secrets(frame)), 16384); }

// A nonce from a "connect.challenge" event, when the frame is one with a text nonce.
std::optional<std::string> challenge_nonce(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto type = string_at(*parsed, "/type");
  auto event = string_at(*parsed, "/event");
  if (type != "event" || event != openclaw::gateway::kEventConnectChallenge) return std::nullopt;
  return string_at(*parsed, "/payload/nonce");
}

std::optional<std::string> optional_trimmed(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = trim(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

json text_or_null(const std::optional<std::string>& v) {
  auto t = optional_trimmed(v);
  return t ? json(*t) : json(nullptr);
}

// Whether the gateway's own list of pending pairings holds this request for this device.
bool pairing_request_is_ours(const fs::path& pending_file, const std::string& request_id,
                             const std::string& device_id) {
  auto text = read_file(pending_file);
  if (!text) return false;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return false;
  for (const auto& [key, entry] : parsed->items()) {
    if (string_at(entry, "/requestId") == request_id && string_at(entry, "/deviceId") == device_id) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> extract_text_content(const json* content) {
  if (!content) return std::nullopt;
  if (content->is_string()) {
    std::string t = trim(content->get<std::string>());
    if (t.empty()) return std::nullopt;
    return t;
  }
  if (content->is_array()) {
    std::string joined;
    for (const auto& item : *content) {
      if (const json* text = find_member(item, "text"); text && text->is_string())
        joined += text->get<std::string>();
    }
    if (trim(joined).empty()) return std::nullopt;
    return joined;
  }
  return std::nullopt;
}

std::shared_ptr<OpenClawWebSocketClient> OpenClawWebSocketClient::create(std::string url, std::string token,
                                                                         EventSender event_tx,
                                                                         ClientOptions options) {
  return std::shared_ptr<OpenClawWebSocketClient>(
      new OpenClawWebSocketClient(std::move(url), std::move(token), std::move(event_tx), std::move(options)));
}

OpenClawWebSocketClient::OpenClawWebSocketClient(std::string url, std::string token, EventSender event_tx,
                                                 ClientOptions options)
    : url_(std::move(url)), token_(std::move(token)), options_(std::move(options)), event_tx_(std::move(event_tx)) {}

OpenClawWebSocketClient::~OpenClawWebSocketClient() = default;

void OpenClawWebSocketClient::connect(const asio::any_io_executor& ex) {
  task_ex_ = ex;
  spawn_detached(ex, connection_task(shared_from_this()));
}

Task<void> OpenClawWebSocketClient::connect() {
  connect(co_await asio::this_coro::executor);
}

OpenClawStatus OpenClawWebSocketClient::get_status() const {
  std::lock_guard lk(status_m_);
  return status_;
}

void OpenClawWebSocketClient::set_status(OpenClawStatus status) {
  std::lock_guard lk(status_m_);
  status_ = std::move(status);
}

void OpenClawWebSocketClient::remove_pending(const std::string& id) {
  std::lock_guard lk(pending_m_);
  pending_requests_.erase(id);
}

void OpenClawWebSocketClient::remove_chat_run(const std::string& run_id) {
  std::lock_guard lw(waiters_m_);
  chat_waiters_.erase(run_id);
  std::lock_guard lb(buffers_m_);
  chat_buffers_.erase(run_id);
}

// ---------------------------------------------------------------------------------------------
// Connection task

struct OpenClawWebSocketClient::Attempt {
  std::shared_ptr<net::WsConnection> conn;
  std::optional<UnboundedQueue<OutboundMessage>::Receiver> rx;
  std::string nonce;
  std::string connect_id;
  std::optional<di::DeviceIdentity> identity;
};

Task<void> OpenClawWebSocketClient::connection_task(std::shared_ptr<OpenClawWebSocketClient> self) {
  const ClientTimings& t = self->options_.timings;
  auto ex = co_await asio::this_coro::executor;
  std::uint32_t failures = 0;
  auto shutdown_seen = [&self]() {
    if (!self->shutdown_.load(std::memory_order_relaxed)) return false;
    spdlog::info("🛑 OpenClaw WebSocket shutdown requested");
    return true;
  };

  for (;;) {
    if (shutdown_seen()) co_return;
    auto wait = t.backoff.empty() ? 0ms : t.backoff[std::min<size_t>(failures, t.backoff.size() - 1)];
    if (wait > 0ms) {
      auto secs = std::chrono::duration<double>(wait).count();
      if (wait % 1000ms == 0ms)
        spdlog::info("⏳ Waiting {}s before reconnecting (attempt {})...", static_cast<long long>(secs),
                     failures + 1);
      else
        spdlog::info("⏳ Waiting {}s before reconnecting (attempt {})...", secs, failures + 1);
      // A disconnect during the wait ends the task without another attempt.
      for (auto end = Clock::now() + wait; Clock::now() < end && !self->shutdown_.load(std::memory_order_relaxed);)
        co_await sleep_for(std::min<Clock::duration>(50ms, end - Clock::now()));
      if (shutdown_seen()) co_return;
    }

    spdlog::info("🔌 Connecting to OpenClaw Gateway: {}", self->url_);
    auto opened = co_await net::WsConnection::open(self->url_);
    if (!opened) {
      spdlog::info("❌ Failed to connect to OpenClaw: {}", opened.error());
      ++failures;
      self->fail_pending_chats("OpenClaw WebSocket connection failed");
      self->set_status({false, opened.error()});
      continue;
    }

    Attempt a;
    a.conn = std::move(*opened);
    spdlog::info("🟢 OpenClaw WebSocket connected");
    failures = 0;
    {
      auto [tx, rx] = UnboundedQueue<OutboundMessage>::make(ex);
      std::lock_guard lk(self->sender_m_);
      if (self->shutdown_.load(std::memory_order_relaxed)) {
        a.conn->close();
        continue;  // the check at the top ends the task
      }
      self->ws_sender_ = std::move(tx);
      self->current_conn_ = a.conn;
      a.rx = std::move(rx);
    }
    self->set_status({true, std::nullopt});

    // Challenge wait: one timer for the whole wait; a closed link leaves only the timer.
    {
      auto deadline = Clock::now() + t.challenge_wait;
      bool got = false;
      for (;;) {
        net::WsIncoming item = co_await a.conn->next_until(deadline);
        if (item.kind == net::WsIncoming::Kind::Timeout) break;
        if (item.kind == net::WsIncoming::Kind::Ended) {
          co_await sleep_until(deadline);
          break;
        }
        if (item.kind != net::WsIncoming::Kind::Text) continue;
        if (auto nonce = challenge_nonce(item.data)) {
          a.nonce = std::move(*nonce);
          spdlog::debug("🔑 Received connect challenge nonce: {}", peer(a.nonce));
          got = true;
          break;
        }
      }
      if (!got) spdlog::warn("⚠️ No connect.challenge received, continuing without nonce");
    }

    if (auto identity = di::load_or_create_device_identity(); identity) {
      a.identity = std::move(*identity);
    } else {
      spdlog::warn("⚠️ Failed to load device identity: {}", identity.error());
    }

    json params = {
        {"minProtocol", 1},
        {"maxProtocol", 3},
        {"client", {{"id", kClientId}, {"version", "1.0.0"}, {"platform", "macos"}, {"mode", kClientMode}}},
        {"scopes", kScopes},
        {"auth", {{"token", self->token_}}},
        {"caps", {"chat", "history", "abort"}},
    };
    if (!a.nonce.empty() && a.identity) {
      std::uint64_t signed_at = wall_clock_ms();
      std::string payload = di::build_device_auth_payload(a.identity->device_id, kClientId, kClientMode, kRole,
                                                          kScopes, signed_at, self->token_, a.nonce);
      std::string shown = di::build_device_auth_payload(a.identity->device_id, kClientId, kClientMode, kRole,
                                                        kScopes, signed_at, mask_secret(self->token_), a.nonce);
      spdlog::debug("📝 Device auth payload: {}", peer(shown));
      std::string signature = di::sign_device_payload(*a.identity, payload);
      spdlog::debug("🔐 Device auth:");
      spdlog::debug("   deviceId: {}", a.identity->device_id);
      spdlog::debug("   publicKey: {}", a.identity->public_key);
      spdlog::debug("   signature: {}", signature);
      spdlog::debug("   signedAt: {}", signed_at);
      spdlog::debug("   nonce: {}", peer(a.nonce));
      params["device"] = {{"id", a.identity->device_id},
                          {"publicKey", a.identity->public_key},
                          {"signature", signature},
                          {"signedAt", signed_at},
                          {"nonce", a.nonce}};
    }

    GatewayRequest connect_req;
    connect_req.id = a.connect_id = uuid_v4();
    connect_req.method = openclaw::gateway::kMethodConnect;
    connect_req.params = std::move(params);
    spdlog::debug("🔑 Sending connect with device auth");
    if (auto sent = co_await a.conn->send_text(connect_req.to_text()); !sent) {
      spdlog::error("❌ Failed to send connect frame");
      a.conn->close();
      // A peer that closes right after its challenge must not get a tight reconnect loop.
      if (!a.nonce.empty()) ++failures;
      continue;
    }

    // Hello wait: only the reply to our connect counts.
    bool completed = false;
    {
      auto deadline = Clock::now() + t.hello_wait;
      bool decided = false;
      while (!decided) {
        net::WsIncoming item = co_await a.conn->next_until(deadline);
        if (item.kind == net::WsIncoming::Kind::Timeout) break;
        if (item.kind == net::WsIncoming::Kind::Ended) {
          co_await sleep_until(deadline);
          break;
        }
        if (item.kind != net::WsIncoming::Kind::Text) continue;
        auto frame = parse_json(item.data);
        if (!frame || !frame->is_object() || string_at(*frame, "/id") != a.connect_id) continue;
        decided = true;
        const json* ok = find_member(*frame, "ok");
        if (ok && ok->is_boolean() && ok->get<bool>()) {
          spdlog::info("✅ Gateway handshake completed");
          spdlog::debug("📋 Hello response: {}", masked_pretty(*frame));
          completed = true;
          break;
        }
        std::string message = string_at(*frame, "/error/message").value_or("unknown error");
        spdlog::info("❌ Gateway rejected: {}", peer(message));
        spdlog::info("Full response: {}", masked_pretty(*frame));
        auto code = string_at(*frame, "/error/code");
        auto request_id = string_at(*frame, "/error/details/requestId");
        if (code == openclaw::gateway::kErrorNotPaired && request_id) {
          self->start_pairing(*request_id, a.identity ? std::optional(a.identity->device_id) : std::nullopt);
        }
      }
      if (!decided) spdlog::info("❌ Handshake timeout");
    }

    if (!completed) {
      spdlog::info("❌ Failed to complete handshake");
      ++failures;
      a.conn->close();
      continue;  // the queue and whatever was put on it go with the attempt
    }

    spawn_detached(ex, writer_task(a.conn, std::move(*a.rx), t.ping_interval));
    a.rx.reset();

    // Read loop.
    for (;;) {
      net::WsIncoming item = co_await a.conn->next();
      if (item.kind == net::WsIncoming::Kind::Ended) break;
      if (item.kind == net::WsIncoming::Kind::Error) {
        spdlog::info("❌ WebSocket error: {}", item.data);
        break;
      }
      if (item.kind == net::WsIncoming::Kind::Close) {
        spdlog::info("🔴 OpenClaw WebSocket closed");
        break;
      }
      if (item.kind != net::WsIncoming::Kind::Text) continue;
      self->handle_frame(item.data);
    }

    // Close handling.
    a.conn->close();
    if (!self->shutdown_.load(std::memory_order_relaxed)) self->set_status({false, "Connection closed"});
    self->fail_pending_chats("OpenClaw WebSocket connection closed");
    {
      std::lock_guard lk(self->sender_m_);
      self->ws_sender_.reset();
      self->current_conn_.reset();
    }
    ++failures;
  }
}

void OpenClawWebSocketClient::handle_frame(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed) return;
  json& frame = *parsed;
  auto type = string_at(frame, "/type");
  if (!frame.is_object() || !type) return;

  if (*type == "res") {
    auto res = GatewayResponse::read(frame);
    if (!res) return;
    spdlog::debug("📬 Response: id={}, ok={}", peer(res->id), res->ok);
    std::optional<Oneshot<Result<json>>::Sender> entry;
    {
      std::lock_guard lk(pending_m_);
      auto it = pending_requests_.find(res->id);
      if (it != pending_requests_.end()) {
        entry = std::move(it->second);
        pending_requests_.erase(it);
      }
    }
    if (!entry) return;
    if (res->ok) {
      entry->send(res->payload.value_or(json(nullptr)));
    } else {
      std::string message = res->error ? res->error->message : "Unknown error";
      spdlog::warn("Response error: {}", peer(message));
      entry->send(fail(std::move(message)));
    }
    return;
  }

  if (*type == "event") {
    auto ev = GatewayEvent::read(std::move(frame));
    if (!ev) {
      spdlog::error("Failed to parse event frame");
      return;
    }
    if (ev->event != "health" && ev->event != "tick") spdlog::info("📡 Event: {}", peer(ev->event));
    if (ev->event == openclaw::gateway::kEventChat) handle_chat_event(ev->payload);
    (void)event_tx_.send(std::move(*ev));
  }
}

void OpenClawWebSocketClient::handle_chat_event(const std::optional<json>& payload) {
  if (!payload) return;
  auto run_id = string_at(*payload, "/runId");
  if (!run_id) return;
  auto state = string_at(*payload, "/state");
  if (!state) return;
  const json* content = find_path(*payload, {"message", "content"});

  if (*state == "delta") {
    if (auto delta = string_at(*payload, "/delta")) {
      std::lock_guard lk(buffers_m_);
      chat_buffers_[*run_id] += *delta;
    } else if (auto text = extract_text_content(content)) {
      std::lock_guard lk(buffers_m_);
      chat_buffers_[*run_id] = std::move(*text);
    }
    return;
  }

  if (*state == "final") {
    auto text = extract_text_content(content);
    if (!text) {
      std::lock_guard lk(buffers_m_);
      auto it = chat_buffers_.find(*run_id);
      if (it != chat_buffers_.end()) {
        text = std::move(it->second);
        chat_buffers_.erase(it);
      } else {
        text = "无回复";
      }
    }
    std::lock_guard lw(waiters_m_);
    auto it = chat_waiters_.find(*run_id);
    if (it != chat_waiters_.end()) {
      it->second.send(std::move(*text));
      chat_waiters_.erase(it);
    }
    std::lock_guard lb(buffers_m_);
    chat_buffers_.erase(*run_id);
    return;
  }

  if (*state == "error" || *state == "aborted") {
    auto text = string_at(*payload, "/errorMessage");
    if (!text) text = *state == "error" ? "Chat failed" : "Chat aborted";
    std::lock_guard lw(waiters_m_);
    auto it = chat_waiters_.find(*run_id);
    if (it != chat_waiters_.end()) {
      it->second.send(fail(std::move(*text)));
      chat_waiters_.erase(it);
    }
    std::lock_guard lb(buffers_m_);
    chat_buffers_.erase(*run_id);
  }
}

void OpenClawWebSocketClient::fail_pending_chats(const std::string& reason) {
  std::map<std::string, Oneshot<Result<std::string>>::Sender> taken;
  {
    std::lock_guard lk(waiters_m_);
    taken.swap(chat_waiters_);
    for (auto& [run, sender] : taken) sender.send(fail(reason));
  }
  std::lock_guard lk(buffers_m_);
  chat_buffers_.clear();
}

void OpenClawWebSocketClient::start_pairing(const std::string& request_id,
                                            const std::optional<std::string>& own_device_id) {
  spdlog::info("🔔 NOT_PAIRED detected, requestId: {}", peer(request_id));
  // Only our own request is approved: whoever answers on the port could name any request.
  fs::path pending_file =
      options_.pending_requests_file.value_or(core::product_data_dir() / openclaw::gateway::kPendingDevicesFile);
  if (!own_device_id || !pairing_request_is_ours(pending_file, request_id, *own_device_id)) {
    spdlog::warn("⚠️ Pairing request {} is not pending for this device; not approved", peer(request_id));
    return;
  }
  {
    std::lock_guard lk(pairing_m_);
    if (!pairing_in_flight_.insert(request_id).second) {
      spdlog::info("⏭️ Pair approval already in flight: {}", peer(request_id));
      return;
    }
    auto failed = pairing_failed_at_.find(request_id);
    if (failed != pairing_failed_at_.end()) {
      if (Clock::now() - failed->second < options_.timings.approval_retry) {
        pairing_in_flight_.erase(request_id);
        spdlog::info("⏭️ Pair approval failed recently, not retried yet: {}", peer(request_id));
        return;
      }
      pairing_failed_at_.erase(failed);
    }
  }
  spawn_detached(task_ex_, approval_task(shared_from_this(), request_id));
}

Task<void> OpenClawWebSocketClient::approval_task(std::shared_ptr<OpenClawWebSocketClient> self,
                                                  std::string request_id) {
  PairingApprover approve = self->options_.approver ? self->options_.approver : &openclaw::OpenClawManager::approve_device;
  auto result = co_await approve(request_id);
  if (result) {
    spdlog::info("✅ Device approved successfully: {}", peer(*result));
  } else {
    spdlog::info("❌ Failed to approve device: {}", peer(result.error()));
  }
  std::lock_guard lk(self->pairing_m_);
  self->pairing_in_flight_.erase(request_id);
  if (!result) self->pairing_failed_at_[request_id] = Clock::now();
}

Task<void> OpenClawWebSocketClient::writer_task(std::shared_ptr<net::WsConnection> conn,
                                                UnboundedQueue<OutboundMessage>::Receiver rx,
                                                std::chrono::milliseconds interval) {
  auto next_ping = Clock::now();  // the first ping goes out at once
  bool queue_open = true;
  for (;;) {
    if (Clock::now() >= next_ping) {
      if (!co_await conn->send_ping()) co_return;
      next_ping += interval;
      if (next_ping < Clock::now()) next_ping = Clock::now() + interval;
      continue;
    }
    if (!queue_open) {
      co_await sleep_until(next_ping);
      continue;
    }
    auto [status, msg] = co_await rx.recv_until(next_ping);
    if (status == RecvStatus::Closed) {
      queue_open = false;
      continue;
    }
    if (status != RecvStatus::Value) continue;
    auto sent = msg->kind == OutboundMessage::Kind::Ping ? co_await conn->send_ping()
                                                         : co_await conn->send_text(std::move(msg->text));
    if (!sent) co_return;
  }
}

// ---------------------------------------------------------------------------------------------
// Operations

AsyncResult<json> OpenClawWebSocketClient::request(std::string method, json params) {
  if (!get_status().connected) co_return fail("OpenClaw not connected");
  GatewayRequest req;
  req.id = uuid_v4();
  req.method = std::move(method);
  req.params = std::move(params);
  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = Oneshot<Result<json>>::make(ex);
  {
    std::lock_guard lk(pending_m_);
    pending_requests_.emplace(req.id, std::move(tx));
  }
  std::optional<std::string> failure;
  {
    std::lock_guard lk(sender_m_);
    if (!ws_sender_) {
      failure = "WebSocket not ready";
    } else {
      std::string text;
      try {
        text = req.to_text();
      } catch (const std::exception& e) {
        failure = e.what();
      }
      if (!failure && !ws_sender_->send({OutboundMessage::Kind::Text, std::move(text)})) failure = "channel closed";
    }
  }
  if (failure) {
    remove_pending(req.id);
    co_return fail(*failure);
  }
  // Whatever ends the wait (even the task being destroyed), the entry does not stay behind.
  struct Forget {
    OpenClawWebSocketClient* self;
    std::string id;
    ~Forget() { self->remove_pending(id); }
  } forget{this, req.id};
  auto [status, value] = co_await rx.recv_for(options_.timings.request_timeout);
  if (status == RecvStatus::Value) co_return std::move(*value);
  if (status == RecvStatus::Closed) co_return fail("Response channel closed");
  co_return fail("Request timeout");
}

std::string OpenClawWebSocketClient::normalize_session_key(const std::optional<std::string>& key) {
  if (!key) return openclaw::gateway::kMainSessionKey;
  std::string t = trim(*key);
  return t.empty() ? std::string(openclaw::gateway::kMainSessionKey) : t;
}

AsyncResult<void> OpenClawWebSocketClient::send_chat_with_run_id(std::string message,
                                                                 std::optional<std::string> session_key,
                                                                 std::string run_id,
                                                                 std::optional<std::vector<json>> attachments) {
  json params = {{"sessionKey", normalize_session_key(session_key)},
                 {"message", std::move(message)},
                 {"deliver", false},
                 {"idempotencyKey", std::move(run_id)}};
  if (attachments && !attachments->empty()) params["attachments"] = json(std::move(*attachments));
  auto res = co_await request(openclaw::gateway::kMethodChatSend, std::move(params));
  if (!res) co_return fail(res.error());
  co_return Result<void>{};
}

AsyncResult<std::string> OpenClawWebSocketClient::send_chat(std::string message,
                                                            std::optional<std::string> session_key,
                                                            std::optional<std::vector<json>> attachments) {
  std::string run_id = uuid_v4();
  auto sent = co_await send_chat_with_run_id(std::move(message), std::move(session_key), run_id,
                                             std::move(attachments));
  if (!sent) co_return fail(sent.error());
  co_return run_id;
}

AsyncResult<std::string> OpenClawWebSocketClient::send_chat_and_wait(std::string message,
                                                                     std::optional<std::string> session_key,
                                                                     std::chrono::steady_clock::duration timeout) {
  std::string run_id = uuid_v4();
  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = Oneshot<Result<std::string>>::make(ex);
  {
    std::lock_guard lk(waiters_m_);
    chat_waiters_.emplace(run_id, std::move(tx));
  }
  struct Forget {
    OpenClawWebSocketClient* self;
    std::string run_id;
    ~Forget() { self->remove_chat_run(run_id); }
  } forget{this, run_id};
  auto sent = co_await send_chat_with_run_id(std::move(message), std::move(session_key), run_id, std::nullopt);
  if (!sent) co_return fail(sent.error());
  auto [status, value] = co_await rx.recv_for(timeout);
  if (status == RecvStatus::Value) co_return std::move(*value);
  if (status == RecvStatus::Closed) co_return fail("Chat response channel closed");
  co_return fail("Chat response timeout");
}

AsyncResult<void> OpenClawWebSocketClient::abort_chat(std::optional<std::string> session_key, std::string run_id) {
  json params = {{"sessionKey", normalize_session_key(session_key)}, {"runId", run_id}};
  spdlog::info("🛑 Aborting chat run: {}", run_id);
  auto res = co_await request(openclaw::gateway::kMethodChatAbort, std::move(params));
  if (!res) co_return fail(res.error());
  co_return Result<void>{};
}

AsyncResult<json> OpenClawWebSocketClient::get_chat_history(std::optional<std::string> session_key,
                                                            std::uint32_t limit) {
  json params = {{"sessionKey", normalize_session_key(session_key)}, {"limit", limit}};
  co_return co_await request(openclaw::gateway::kMethodChatHistory, std::move(params));
}

AsyncResult<json> OpenClawWebSocketClient::create_session(std::string key, std::optional<std::string> label) {
  json params = {{"key", normalize_session_key(key)}};
  if (auto l = optional_trimmed(label)) params["label"] = *l;
  co_return co_await request(openclaw::gateway::kMethodSessionsCreate, std::move(params));
}

AsyncResult<json> OpenClawWebSocketClient::reset_session(std::optional<std::string> session_key) {
  json params = {{"key", normalize_session_key(session_key)}, {"reason", "reset"}};
  co_return co_await request(openclaw::gateway::kMethodSessionsReset, std::move(params));
}

AsyncResult<json> OpenClawWebSocketClient::patch_session_exec_target(std::optional<std::string> session_key,
                                                                     std::optional<std::string> host,
                                                                     std::optional<std::string> node,
                                                                     std::optional<std::string> security,
                                                                     std::optional<std::string> ask) {
  json params = {{"key", normalize_session_key(session_key)},
                 {"execHost", text_or_null(host)},
                 {"execNode", text_or_null(node)},
                 {"execSecurity", text_or_null(security)},
                 {"execAsk", text_or_null(ask)}};
  co_return co_await request(openclaw::gateway::kMethodSessionsPatch, std::move(params));
}

AsyncResult<json> OpenClawWebSocketClient::patch_session_exec_policy(std::optional<std::string> session_key,
                                                                     std::optional<std::string> security,
                                                                     std::optional<std::string> ask) {
  json params = {{"key", normalize_session_key(session_key)},
                 {"execSecurity", text_or_null(security)},
                 {"execAsk", text_or_null(ask)}};
  co_return co_await request(openclaw::gateway::kMethodSessionsPatch, std::move(params));
}

AsyncResult<void> OpenClawWebSocketClient::toggle_skill(std::string skill_key, bool enabled) {
  json params = {{"skillKey", skill_key}, {"enabled", enabled}};
  spdlog::info("🔧 Toggling skill: {} with params: {}", skill_key, to_compact_text(params));
  auto res = co_await request(openclaw::gateway::kMethodSkillsUpdate, std::move(params));
  if (!res) co_return fail(res.error());
  co_await sleep_for(options_.timings.toggle_skill_pause);
  co_return Result<void>{};
}

void OpenClawWebSocketClient::disconnect() {
  shutdown_.store(true, std::memory_order_relaxed);
  fail_pending_chats("OpenClaw WebSocket disconnected");
  std::shared_ptr<net::WsConnection> conn;
  {
    std::lock_guard lk(sender_m_);
    ws_sender_.reset();
    conn = current_conn_.lock();
    current_conn_.reset();
    std::lock_guard ls(status_m_);
    status_ = {false, std::nullopt};
    spdlog::info("🔌 OpenClaw WebSocket disconnected");
  }
  // The link itself goes too, so no events of a signed-out client reach the page.
  if (conn) conn->close();
}

size_t OpenClawWebSocketClient::pending_request_count() const {
  std::lock_guard lk(pending_m_);
  return pending_requests_.size();
}
size_t OpenClawWebSocketClient::chat_waiter_count() const {
  std::lock_guard lk(waiters_m_);
  return chat_waiters_.size();
}
size_t OpenClawWebSocketClient::chat_buffer_count() const {
  std::lock_guard lk(buffers_m_);
  return chat_buffers_.size();
}
std::optional<std::string> OpenClawWebSocketClient::chat_buffer(const std::string& run_id) const {
  std::lock_guard lk(buffers_m_);
  auto it = chat_buffers_.find(run_id);
  if (it == chat_buffers_.end()) return std::nullopt;
  return it->second;
}
bool OpenClawWebSocketClient::has_writer_slot() const {
  std::lock_guard lk(sender_m_);
  return ws_sender_.has_value();
}
Oneshot<Result<std::string>>::Receiver OpenClawWebSocketClient::add_chat_waiter_for_test(
    const asio::any_io_executor& ex, const std::string& run_id) {
  auto [tx, rx] = Oneshot<Result<std::string>>::make(ex);
  std::lock_guard lk(waiters_m_);
  chat_waiters_.emplace(run_id, std::move(tx));
  return std::move(rx);
}

}  // namespace brontal::openclaw_ws
