#pragma once
// The one operator client of the local gateway: its connection task, its chat-run bookkeeping
// and the operations every gateway-facing command uses. All of its state lives on one strand,
// which its link shares; the operations hop onto it, so they may be called from any task.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/async_sync.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "common/strand_wait.hpp"
#include "openclaw_ws/backoff.hpp"
#include "openclaw_ws/chat_runs.hpp"
#include "openclaw_ws/connection_machine.hpp"
#include "openclaw_ws/frames.hpp"
#include "openclaw_ws/listener_owner.hpp"
#include "openclaw_ws/outbound_slot.hpp"
#include "openclaw_ws/pairing.hpp"
#include "openclaw_ws/pending_requests.hpp"

namespace brontal::net {
class WebSocket;
}

namespace brontal::openclaw_ws {

using EventSender = UnboundedQueue<GatewayEvent>::Sender;
using EventReceiver = UnboundedQueue<GatewayEvent>::Receiver;

// Where each connection attempt takes the gateway token from: the file the gateway host writes
// can change between attempts (the first start writes it after the client exists).
using TokenSource = std::function<std::string()>;
TokenSource fixed_token(std::string token);

using PairingApprover = AsyncResult<std::string> (*)(std::string request_id);

struct ClientOptions {
  ClientTimings timings;
  // Approves a pairing request; the gateway host's approval by default.
  PairingApprover approver = nullptr;
  // Where the gateway lists pending pairing requests; the product data directory's by default.
  std::optional<std::filesystem::path> pending_requests_file;
  // Asked at every attempt to 127.0.0.1 before anything is sent; none: no check.
  ListenerCheck listener_check;
};

class OpenClawWebSocketClient : public std::enable_shared_from_this<OpenClawWebSocketClient> {
 public:
  // Nothing connects yet; the client's strand is made from `ex`.
  static std::shared_ptr<OpenClawWebSocketClient> create(const asio::any_io_executor& ex, std::string url,
                                                         TokenSource token, EventSender event_tx,
                                                         ClientOptions options = {});
  ~OpenClawWebSocketClient();

  // Starts the connection task and returns at once.
  void connect();

  OpenClawStatus get_status() const;
  AsyncResult<json> request(std::string method, json params);

  AsyncResult<void> send_chat_with_run_id(std::string message, std::optional<std::string> session_key,
                                          std::string run_id, std::optional<std::vector<json>> attachments);
  AsyncResult<std::string> send_chat(std::string message, std::optional<std::string> session_key,
                                     std::optional<std::vector<json>> attachments);
  AsyncResult<std::string> send_chat_and_wait(std::string message, std::optional<std::string> session_key,
                                              std::chrono::steady_clock::duration timeout);

  AsyncResult<void> abort_chat(std::optional<std::string> session_key, std::string run_id);
  AsyncResult<json> get_chat_history(std::optional<std::string> session_key, std::uint32_t limit);
  AsyncResult<json> create_session(std::string key, std::optional<std::string> label);
  AsyncResult<json> reset_session(std::optional<std::string> session_key);
  // "sessions.patch" of the session's execution security and ask words.
  AsyncResult<json> patch_session_exec_policy(std::optional<std::string> session_key,
                                              std::optional<std::string> security, std::optional<std::string> ask);
  AsyncResult<void> toggle_skill(std::string skill_key, bool enabled);

  // Ends the connection task at its next look, fails waiting chat turns and closes the socket.
  void disconnect();

  static std::string normalize_session_key(const std::optional<std::string>& key);

  const std::string& url() const { return url_; }
  // The token the next attempt sends.
  std::string token() const { return token_(); }

 private:
  using JsonReply = std::shared_ptr<StrandReply<Result<json>>>;
  using TextReply = std::shared_ptr<StrandReply<Result<std::string>>>;
  using Self = std::shared_ptr<OpenClawWebSocketClient>;

  OpenClawWebSocketClient(const asio::any_io_executor& ex, std::string url, TokenSource token,
                          EventSender event_tx, ClientOptions options);

  // These run on the strand.
  static Task<void> connection_task(Self self);
  static Task<void> approval_task(Self self, std::string request_id);
  static AsyncResult<json> request_here(Self self, std::string method, json params);
  static AsyncResult<std::string> chat_and_wait_here(Self self, std::string message,
                                                     std::optional<std::string> session_key,
                                                     std::chrono::steady_clock::duration timeout);
  Task<std::optional<std::string>> foreign_listener();
  void handle_frame(const std::string& text);
  void handle_chat_event(const std::optional<json>& payload);
  void fail_pending_chats(const std::string& reason);
  void start_pairing(const std::string& request_id, const std::optional<std::string>& own_device_id);
  void set_status(OpenClawStatus status);

  const std::string url_;
  const TokenSource token_;
  const ClientOptions options_;
  const EventSender event_tx_;
  const Strand strand_;

  // Written on the strand; a copy for readers on other threads.
  mutable std::mutex published_m_;
  OpenClawStatus published_;

  // Strand only.
  OpenClawStatus status_;
  PendingRequests<JsonReply> pending_;
  ChatRuns<TextReply> chats_;
  PairingGate pairing_;
  OutboundSlot outbound_;
  std::shared_ptr<net::WebSocket> link_;  // the link requests go out on, from its open to its end
  ConnectionMachine machine_;
  asio::steady_timer pause_;  // the wait before an attempt; a disconnect cuts it short
};

}  // namespace brontal::openclaw_ws
