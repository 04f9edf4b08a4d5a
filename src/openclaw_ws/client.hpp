#pragma once
// The one operator client of the local gateway: its connection task, its chat-run bookkeeping
// and the operations every gateway-facing command uses.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/async_sync.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "device_identity/device_identity.hpp"
#include "openclaw_ws/frames.hpp"

namespace brontal::net {
class WsConnection;
}

namespace brontal::openclaw_ws {

struct OutboundMessage {
  enum class Kind { Text, Ping };
  Kind kind = Kind::Text;
  std::string text;
};

using EventSender = UnboundedQueue<GatewayEvent>::Sender;
using EventReceiver = UnboundedQueue<GatewayEvent>::Receiver;

// Waits of the connection task; tests shorten them.
struct ClientTimings {
  std::chrono::milliseconds challenge_wait{3000};
  std::chrono::milliseconds hello_wait{5000};
  std::chrono::milliseconds request_timeout{30000};
  std::chrono::milliseconds ping_interval{30000};
  std::chrono::milliseconds approval_retry{30000};
  // Wait before an attempt, by the count of consecutive failures (the last entry repeats).
  std::vector<std::chrono::milliseconds> backoff{std::chrono::milliseconds(0), std::chrono::seconds(1),
                                                 std::chrono::seconds(2),      std::chrono::seconds(5),
                                                 std::chrono::seconds(10),     std::chrono::seconds(30)};
  std::chrono::milliseconds toggle_skill_pause{1000};
};

using PairingApprover = AsyncResult<std::string> (*)(std::string request_id);

struct ClientOptions {
  ClientTimings timings;
  // Approves a pairing request; the gateway host's approval by default.
  PairingApprover approver = nullptr;
  // Where the gateway lists pending pairing requests; the product data directory's by default.
  std::optional<std::filesystem::path> pending_requests_file;
};

class OpenClawWebSocketClient : public std::enable_shared_from_this<OpenClawWebSocketClient> {
 public:
  static std::shared_ptr<OpenClawWebSocketClient> create(std::string url, std::string token, EventSender event_tx,
                                                         ClientOptions options = {});
  ~OpenClawWebSocketClient();

  // Starts the connection task on the current executor and returns at once.
  void connect(const asio::any_io_executor& ex);
  Task<void> connect();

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
  AsyncResult<json> patch_session_exec_target(std::optional<std::string> session_key,
                                              std::optional<std::string> host, std::optional<std::string> node,
                                              std::optional<std::string> security,
                                              std::optional<std::string> ask);
  AsyncResult<json> patch_session_exec_policy(std::optional<std::string> session_key,
                                              std::optional<std::string> security, std::optional<std::string> ask);
  AsyncResult<void> toggle_skill(std::string skill_key, bool enabled);

  // Ends the connection task and closes the current socket.
  void disconnect();
  void fail_pending_chats(const std::string& reason);
  // Chat-run bookkeeping for one "chat" event's payload.
  void handle_chat_event(const std::optional<json>& payload);

  static std::string normalize_session_key(const std::optional<std::string>& key);

  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }

  // Introspection for tests.
  size_t pending_request_count() const;
  size_t chat_waiter_count() const;
  size_t chat_buffer_count() const;
  std::optional<std::string> chat_buffer(const std::string& run_id) const;
  bool has_writer_slot() const;
  // Registers a waiter as `send_chat_and_wait` does, without sending anything.
  Oneshot<Result<std::string>>::Receiver add_chat_waiter_for_test(const asio::any_io_executor& ex,
                                                                  const std::string& run_id);

  struct Attempt;

 private:
  OpenClawWebSocketClient(std::string url, std::string token, EventSender event_tx, ClientOptions options);

  static Task<void> connection_task(std::shared_ptr<OpenClawWebSocketClient> self);
  static Task<void> writer_task(std::shared_ptr<net::WsConnection> conn, UnboundedQueue<OutboundMessage>::Receiver rx,
                                std::chrono::milliseconds interval);
  static Task<void> approval_task(std::shared_ptr<OpenClawWebSocketClient> self, std::string request_id);
  void start_pairing(const std::string& request_id, const std::optional<std::string>& own_device_id);
  void handle_frame(const std::string& text);
  void set_status(OpenClawStatus status);
  void remove_pending(const std::string& id);
  void remove_chat_run(const std::string& run_id);

  const std::string url_;
  const std::string token_;
  const ClientOptions options_;

  mutable std::mutex status_m_;
  OpenClawStatus status_;
  mutable std::mutex pending_m_;
  std::map<std::string, Oneshot<Result<json>>::Sender> pending_requests_;
  mutable std::mutex waiters_m_;
  std::map<std::string, Oneshot<Result<std::string>>::Sender> chat_waiters_;
  mutable std::mutex buffers_m_;
  std::map<std::string, std::string> chat_buffers_;
  mutable std::mutex pairing_m_;
  std::set<std::string> pairing_in_flight_;
  std::map<std::string, std::chrono::steady_clock::time_point> pairing_failed_at_;
  EventSender event_tx_;
  mutable std::mutex sender_m_;
  std::optional<UnboundedQueue<OutboundMessage>::Sender> ws_sender_;
  std::weak_ptr<net::WsConnection> current_conn_;  // under sender_m_
  std::atomic<bool> shutdown_{false};
  asio::any_io_executor task_ex_;  // where the connection task and its helpers run
};

// The reply text of a chat message's `content`.
std::optional<std::string> extract_text_content(const json* content);

}  // namespace brontal::openclaw_ws
