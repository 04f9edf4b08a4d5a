#include "openclaw_ws/client.hpp"

#include <charconv>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <spdlog/spdlog.h>

#include "common/clock.hpp"
#include "common/fs.hpp"
#include "common/strings.hpp"
#include "common/uuid.hpp"
#include "core/paths.hpp"
#include "device_identity/device_identity.hpp"
#include "net/websocket.hpp"
#include "net/ws_address.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw/manager.hpp"
#include "openclaw_ws/chat_commands_logic.hpp"
#include "openclaw_ws/handshake.hpp"

namespace brontal::openclaw_ws {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using net::WsMessage;
namespace di = device_identity;
namespace gw = openclaw::gateway;

namespace {

constexpr const char* kTaskName = "gateway client task";

// Peer texts in log lines: no forged line breaks or terminal controls.
std::string peer(std::string_view text) { return escape_control_chars(text); }

// A word trimmed, or null when none was given or it is blank.
json trimmed_or_null(const std::optional<std::string>& word) {
  std::string t = word ? trim(*word) : std::string();
  return t.empty() ? json(nullptr) : json(t);
}

}  // namespace

TokenSource fixed_token(std::string token) {
  // The connection task calls the source again for each handshake; this one gives the same text
  // every time, while another may give a fresh one.
  return [token = std::move(token)] { return token; };
}

std::shared_ptr<OpenClawWebSocketClient> OpenClawWebSocketClient::create(const asio::any_io_executor& ex,
                                                                         std::string url, TokenSource token,
                                                                         EventSender event_tx,
                                                                         ClientOptions options) {
  // The client must be owned by a shared pointer from the start, because connect() and the
  // operations call shared_from_this().
  return std::shared_ptr<OpenClawWebSocketClient>(
      new OpenClawWebSocketClient(ex, std::move(url), std::move(token), std::move(event_tx), std::move(options)));
}

OpenClawWebSocketClient::OpenClawWebSocketClient(const asio::any_io_executor& ex, std::string url, TokenSource token,
                                                 EventSender event_tx, ClientOptions options)
    : url_(std::move(url)),
      token_(std::move(token)),
      options_(std::move(options)),
      event_tx_(std::move(event_tx)),
      strand_(asio::make_strand(ex)),
      pairing_(options_.timings.approval_retry),
      machine_(url_, options_.timings, static_cast<bool>(options_.listener_check)),
      pause_(strand_) {}

OpenClawWebSocketClient::~OpenClawWebSocketClient() = default;

// The task holds its own pointer to the client, so letting go of the last outside pointer does not
// stop it; disconnect() does.
void OpenClawWebSocketClient::connect() { spawn_detached(strand_, connection_task(shared_from_this()), kTaskName); }

OpenClawStatus OpenClawWebSocketClient::get_status() const {
  std::lock_guard lk(published_m_);
  return published_;
}

void OpenClawWebSocketClient::set_status(OpenClawStatus status) {
  // status_ is read and written on the strand without a lock. The copy under the mutex is for
  // get_status(), which may be called from any thread.
  status_ = std::move(status);
  std::lock_guard lk(published_m_);
  published_ = status_;
}

// ---------------------------------------------------------------------------------------------
// Connection task: performs what the machine asks, one wait at a time.

Task<void> OpenClawWebSocketClient::connection_task(Self self) {
  using namespace asio::experimental::awaitable_operators;
  namespace act = conn_action;
  namespace ev = conn_event;
  ConnectionMachine& machine = self->machine_;
  std::shared_ptr<net::WebSocket> link;  // the attempt's socket, from its open to its end
  std::optional<std::string> own_device_id;
  std::vector<ConnAction> actions = machine.on(ev::Start{}, Clock::now());

  for (;;) {
    std::optional<ConnEvent> next;
    for (auto& action : actions) {
      if (auto* a = std::get_if<act::Pause>(&action)) {
        // A disconnect cuts the wait short.
        self->pause_.expires_at(a->until);
        co_await self->pause_.async_wait(asio::as_tuple(asio::use_awaitable));
        next = ev::PauseOver{};
      } else if (auto* a = std::get_if<act::Connect>(&action)) {
        asio::steady_timer limit(self->strand_, a->until);
        // Named: the connect keeps a reference to its executor.
        asio::any_io_executor inner = self->strand_.get_inner_executor();
        auto connecting = net::WebSocket::connect(inner, a->url);
        auto first = co_await (std::move(connecting) || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (first.index() == 1) {
          next = ev::TimerFired{};
        } else if (auto& opened = std::get<0>(first); opened) {
          link = std::move(*opened);
          next = ev::Opened{self->token_()};
        } else {
          next = ev::OpenFailed{opened.error()};
        }
      } else if (std::holds_alternative<act::CheckListener>(action)) {
        // Named, not a co_await inside the braces: g++ 12 destroys such results twice.
        std::optional<std::string> refusal = co_await self->foreign_listener();
        next = ev::ListenerChecked{std::move(refusal)};
      } else if (auto* a = std::get_if<act::Read>(&action)) {
        // Named, not a co_await inside a conditional: g++ 12 destroys its result twice.
        std::optional<WsMessage> m = WsMessage{};
        if (link) m = co_await link->next_until(a->until);
        if (m)
          next = ev::FrameIn{std::move(*m)};
        else
          next = ev::TimerFired{};
      } else if (auto* a = std::get_if<act::Wait>(&action)) {
        asio::steady_timer wait(self->strand_, a->until);
        co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
        next = ev::TimerFired{};
      } else if (std::holds_alternative<act::Build>(action)) {
        auto identity = di::load_or_create_device_identity();
        if (!identity) spdlog::warn("⚠️ Failed to load device identity: {}", identity.error());
        own_device_id = identity ? std::optional(identity->device_id) : std::nullopt;
        next = ev::Built{machine.role()->connect_frame(identity ? &*identity : nullptr, wall_clock_ms())};
      } else if (auto* a = std::get_if<act::WriteConnect>(&action)) {
        // Straight on the socket, not through the writer slot.
        Result<void> sent = fail("WebSocket closed");
        if (link) sent = co_await link->write_text(std::move(a->text));
        next = ev::Written{std::move(sent)};
      } else if (std::holds_alternative<act::Finish>(action)) {
        if (link) link->close();
        co_return;
      } else if (std::holds_alternative<act::TakeLink>(action)) {
        self->link_ = link;
      } else if (std::holds_alternative<act::CloseLink>(action)) {
        if (link) link->close();
        if (self->link_ == link) self->link_ = nullptr;
        link.reset();
      } else if (auto* a = std::get_if<act::SetStatus>(&action)) {
        self->set_status(std::move(a->status));
      } else if (auto* a = std::get_if<act::FailChats>(&action)) {
        self->fail_pending_chats(a->reason);
      } else if (auto* a = std::get_if<act::Slot>(&action)) {
        switch (a->change) {
          case act::Slot::Change::Opened: self->outbound_.opened(); break;
          case act::Slot::Change::Completed:
            for (auto& text : self->outbound_.completed())
              if (link) link->send_text(std::move(text));
            break;
          case act::Slot::Change::Failed: self->outbound_.failed(); break;
          case act::Slot::Change::Emptied: self->outbound_.emptied(); break;
        }
      } else if (auto* a = std::get_if<act::StartPairing>(&action)) {
        self->start_pairing(a->request_id, own_device_id);
      } else if (auto* a = std::get_if<act::HandleText>(&action)) {
        self->handle_frame(a->text);
      } else if (std::holds_alternative<act::SendPing>(action)) {
        if (link) link->send_ping();
      }
    }
    if (!next) co_return;  // every step ends with a wait; none means the machine is done
    actions = machine.on(std::move(*next), Clock::now());
  }
}

// The token and the signed device block go to the gateway only: why not, when another process
// demonstrably holds the port; none when it is the gateway's or nobody can tell.
Task<std::optional<std::string>> OpenClawWebSocketClient::foreign_listener() {
  if (!options_.listener_check) co_return std::nullopt;
  auto address = net::parse_ws_address(url_);
  // Only this literal loopback address is checked; for other hosts the connection goes ahead
  // without asking who holds the port.
  if (!address || address->host != "127.0.0.1") co_return std::nullopt;
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(address->port.data(), address->port.data() + address->port.size(), port);
  // An empty port or one above 65535 does not parse, and the check is skipped.
  if (ec != std::errc()) co_return std::nullopt;
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto check = [check = options_.listener_check, port] { return check(port); };
  auto checking = run_blocking(std::move(check));
  ListenerVerdict verdict = co_await std::move(checking);
  if (verdict.owner != ListenerOwner::Other) co_return std::nullopt;
  spdlog::warn("⚠️ Port {} is held by another process ({}), not the gateway: the gateway token is not sent", port,
               verdict.holder);
  co_return "port " + std::to_string(port) + " is held by another process (" + verdict.holder + ")";
}

void OpenClawWebSocketClient::handle_frame(const std::string& text) {
  LinkFrame frame = read_link_frame(text);
  if (auto* res = std::get_if<GatewayResponse>(&frame)) {
    spdlog::debug("📬 Response: id={}, ok={}", peer(res->id), res->ok);
    // A response whose request has already given up finds no entry and is dropped.
    if (auto done = pending_.complete(std::move(*res))) done->waiter->resolve(std::move(done->outcome));
    return;
  }
  if (std::holds_alternative<InvalidEventFrame>(frame)) {
    spdlog::error("Failed to parse event frame");
    return;
  }
  if (auto* ev = std::get_if<GatewayEvent>(&frame)) {
    // These two events are left out of the log but are still passed on below.
    if (ev->event != "health" && ev->event != "tick") spdlog::info("📡 Event: {}", peer(ev->event));
    // Must come before the send, which moves the event away. Chat events go to the receiver as
    // well as to the waiting callers.
    if (ev->event == gw::kEventChat) handle_chat_event(ev->payload);
    (void)event_tx_.send(std::move(*ev));
  }
}

void OpenClawWebSocketClient::handle_chat_event(const std::optional<json>& payload) {
  // A run started by send_chat() has no waiter, so its end just clears the gathered text.
  if (auto done = chats_.on_event(payload)) done->waiter->resolve(std::move(done->outcome));
}

void OpenClawWebSocketClient::fail_pending_chats(const std::string& reason) {
  for (auto& done : chats_.fail_all(reason)) done.waiter->resolve(std::move(done.outcome));
}

void OpenClawWebSocketClient::start_pairing(const std::string& request_id,
                                            const std::optional<std::string>& own_device_id) {
  fs::path file = options_.pending_requests_file.value_or(core::product_data_dir() / gw::kPendingDevicesFile);
  // A file that is absent, unreadable or not valid JSON leaves an empty object for the pairing
  // decision.
  json pending = json::object();
  if (auto text = read_file(file))
    if (auto parsed = parse_json(*text)) pending = std::move(*parsed);
  if (pairing_.start(request_id, own_device_id, pending, Clock::now()))
    spawn_detached(strand_, approval_task(shared_from_this(), request_id), kTaskName);
}

Task<void> OpenClawWebSocketClient::approval_task(Self self, std::string request_id) {
  // An approver from the options takes the place of the manager's. The request id is a copy, as
  // the verdict it came from is gone once the connection loop moves on.
  PairingApprover approve =
      self->options_.approver ? self->options_.approver : &openclaw::OpenClawManager::approve_device;
  auto result = co_await approve(request_id);
  if (result)
    spdlog::info("✅ Device approved successfully: {}", peer(*result));
  else
    spdlog::info("❌ Failed to approve device: {}", peer(result.error()));
  self->pairing_.finished(request_id, result.has_value(), Clock::now());
}

// ---------------------------------------------------------------------------------------------
// Operations

AsyncResult<json> OpenClawWebSocketClient::request(std::string method, json params) {
  // Moves the work to the strand, so callers may be on any thread while the request state stays
  // free of locks.
  co_return co_await run_on_strand(strand_, request_here(shared_from_this(), std::move(method), std::move(params)));
}

AsyncResult<json> OpenClawWebSocketClient::request_here(Self self, std::string method, json params) {
  // Without a link the request fails at once; it is not kept for the next connection.
  if (!self->status_.connected) co_return fail("OpenClaw not connected");
  auto route = self->outbound_.route();
  if (!route) co_return fail(route.error());
  GatewayRequest req;
  req.id = uuid_v4();
  req.method = std::move(method);
  req.params = std::move(params);
  std::string text;
  try {
    text = req.to_text();
  } catch (const std::exception& e) {
    // An exception from serialising becomes an ordinary error, and nothing has been registered yet
    // that would need removing.
    co_return fail(e.what());
  }
  auto reply = std::make_shared<StrandReply<Result<json>>>(self->strand_);
  // Registered before the frame is sent or held, so that the response can be matched by its id.
  self->pending_.add(req.id, reply);
  // However the wait ends (even with the task destroyed), the entry does not stay behind.
  struct Forget {
    // A plain pointer is enough, because self is a parameter of the coroutine and outlives this
    // local.
    OpenClawWebSocketClient* client;
    std::string id;
    ~Forget() { client->pending_.forget(id); }
  } forget{self.get(), req.id};
  if (*route == OutboundSlot::Route::Hold)
    self->outbound_.hold(std::move(text));
  else if (!self->link_ || !self->link_->send_text(std::move(text)))
    co_return fail("channel closed");
  // The time runs from here even for a held frame, so waiting for the handshake uses up part of
  // the request's timeout.
  auto [status, value] = co_await reply->wait_until(Clock::now() + self->options_.timings.request_timeout);
  if (status == ReplyStatus::Value) co_return std::move(*value);
  if (status == ReplyStatus::Dropped) co_return fail("Response channel closed");
  co_return fail("Request timeout");
}

std::string OpenClawWebSocketClient::normalize_session_key(const std::optional<std::string>& key) {
  if (!key) return gw::kMainSessionKey;
  std::string t = trim(*key);
  // No key, "" and "  " all give the main session; " a " gives "a".
  return t.empty() ? std::string(gw::kMainSessionKey) : t;
}

AsyncResult<void> OpenClawWebSocketClient::send_chat_with_run_id(std::string message,
                                                                 std::optional<std::string> session_key,
                                                                 std::string run_id,
                                                                 std::optional<std::vector<json>> attachments) {
  // The run id travels as the idempotency key. Waiting callers are registered under this same id,
  // and chat events are matched to them by their "runId".
  json params = {{"sessionKey", normalize_session_key(session_key)},
                 {"message", std::move(message)},
                 {"deliver", false},
                 {"idempotencyKey", std::move(run_id)}};
  if (attachments && !attachments->empty()) params["attachments"] = json(std::move(*attachments));
  // A success means the gateway answered the request; the reply text comes later, through chat
  // events.
  auto res = co_await request(gw::kMethodChatSend, std::move(params));
  if (!res) co_return fail(res.error());
  co_return Result<void>{};
}

AsyncResult<std::string> OpenClawWebSocketClient::send_chat(std::string message,
                                                            std::optional<std::string> session_key,
                                                            std::optional<std::vector<json>> attachments) {
  std::string run_id = uuid_v4();
  // The id is copied here rather than moved, since it is returned afterwards for the caller to
  // follow or abort the run.
  auto sent = co_await send_chat_with_run_id(std::move(message), std::move(session_key), run_id,
                                             std::move(attachments));
  if (!sent) co_return fail(sent.error());
  co_return run_id;
}

AsyncResult<std::string> OpenClawWebSocketClient::send_chat_and_wait(std::string message,
                                                                     std::optional<std::string> session_key,
                                                                     std::chrono::steady_clock::duration timeout) {
  co_return co_await run_on_strand(
      strand_, chat_and_wait_here(shared_from_this(), std::move(message), std::move(session_key), timeout));
}

AsyncResult<std::string> OpenClawWebSocketClient::chat_and_wait_here(Self self, std::string message,
                                                                     std::optional<std::string> session_key,
                                                                     std::chrono::steady_clock::duration timeout) {
  std::string run_id = uuid_v4();
  auto reply = std::make_shared<StrandReply<Result<std::string>>>(self->strand_);
  // In place before the request goes out, so a "final" ahead of the response still counts.
  self->chats_.wait_for(run_id, reply);
  struct Forget {
    OpenClawWebSocketClient* client;
    std::string run_id;
    ~Forget() { client->chats_.forget(run_id); }
  } forget{self.get(), run_id};
  auto sent = co_await self->send_chat_with_run_id(std::move(message), std::move(session_key), run_id, std::nullopt);
  if (!sent) co_return fail(sent.error());
  // The timeout starts after the send was answered, so the whole call can last up to the request
  // timeout plus this one.
  auto [status, value] = co_await reply->wait_until(Clock::now() + timeout);
  if (status == ReplyStatus::Value) co_return std::move(*value);
  if (status == ReplyStatus::Dropped) co_return fail("Chat response channel closed");
  co_return fail("Chat response timeout");
}

AsyncResult<void> OpenClawWebSocketClient::abort_chat(std::optional<std::string> session_key, std::string run_id) {
  json params = chat_abort_params(normalize_session_key(session_key), run_id);
  spdlog::info("🛑 Aborting chat run: {}", run_id);
  // The answer to this request does not finish a caller waiting for the run; an "aborted" or other
  // ending chat event does.
  auto res = co_await request(gw::kMethodChatAbort, std::move(params));
  if (!res) co_return fail(res.error());
  co_return Result<void>{};
}

AsyncResult<json> OpenClawWebSocketClient::get_chat_history(std::optional<std::string> session_key,
                                                            std::uint32_t limit) {
  co_return co_await request(gw::kMethodChatHistory, chat_history_params(normalize_session_key(session_key), limit));
}

AsyncResult<json> OpenClawWebSocketClient::create_session(std::string key, std::optional<std::string> label) {
  // A blank key is replaced here too, so it names the main session.
  co_return co_await request(gw::kMethodSessionsCreate, sessions_create_params(normalize_session_key(key), label));
}

AsyncResult<json> OpenClawWebSocketClient::reset_session(std::optional<std::string> session_key) {
  co_return co_await request(gw::kMethodSessionsReset, sessions_reset_params(normalize_session_key(session_key)));
}

AsyncResult<json> OpenClawWebSocketClient::patch_session_exec_policy(std::optional<std::string> session_key,
                                                                     std::optional<std::string> security,
                                                                     std::optional<std::string> ask) {
  // Both policy fields are always sent: a security of " deny " with no ask gives "deny" and an
  // explicit null.
  json params = {{"key", normalize_session_key(session_key)},
                 {"execSecurity", trimmed_or_null(security)},
                 {"execAsk", trimmed_or_null(ask)}};
  co_return co_await request(gw::kMethodSessionsPatch, std::move(params));
}

AsyncResult<void> OpenClawWebSocketClient::toggle_skill(std::string skill_key, bool enabled) {
  // The captured pointer keeps the client alive across the request and the pause that follows it.
  auto self = shared_from_this();
  GatewayCall call = [self](std::string method, json params) {
    return self->request(std::move(method), std::move(params));
  };
  co_return co_await toggle_skill_with(std::move(call), std::move(skill_key), enabled,
                                       options_.timings.toggle_skill_pause);
}

void OpenClawWebSocketClient::disconnect() {
  asio::dispatch(strand_, [self = shared_from_this()] {
    self->machine_.stop();
    self->pause_.cancel();
    self->fail_pending_chats("OpenClaw WebSocket disconnected");
    self->outbound_.emptied();
    // The link itself goes too, so no events of a signed-out client reach the page.
    auto link = std::exchange(self->link_, nullptr);
    self->set_status({false, std::nullopt});
    spdlog::info("🔌 OpenClaw WebSocket disconnected");
    if (link) link->close();
  });
}

}  // namespace brontal::openclaw_ws
