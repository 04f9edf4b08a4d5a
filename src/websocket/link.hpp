#pragma once
// The backend link's loop: connect, ping, write the queue, hand incoming messages on, and connect
// again after every end. It sees the socket only through LinkConnector, so it runs the same over
// the network and over a scripted connection.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "common/timings.hpp"
#include "websocket/messages.hpp"

namespace brontal::websocket {

class LinkConnection {
 public:
  virtual ~LinkConnection() = default;
  // Writes one text frame and waits until it is written.
  virtual AsyncResult<void> write_text(std::string text) = 0;
  // A ping with an empty payload; fails once the connection can write no more.
  virtual AsyncResult<void> send_ping() = 0;
  virtual void close() = 0;
};

// Receives the frames of one connection in the order read; the last is Close, Error or Ended.
using FrameSink = std::function<void(LinkFrame)>;

class LinkConnector {
 public:
  virtual ~LinkConnector() = default;
  // TCP, TLS and the upgrade; cancellable, so the loop can bound it.
  virtual AsyncResult<std::shared_ptr<LinkConnection>> connect(std::string address, FrameSink sink) = 0;
};

// What the loop tells the worker bridge; the loop waits for each call.
class WorkerBridgeHooks {
 public:
  virtual ~WorkerBridgeHooks() = default;
  virtual void set_gateway_connected() = 0;
  virtual Task<void> mark_gateway_disconnected(std::string reason) = 0;
  virtual Task<void> handle_gateway_message(json message) = 0;
  // Sign-out: the bridge ends with the link and takes nothing more from it.
  virtual Task<void> shut_down(std::string reason) = 0;
};

struct LinkTimings {
  std::chrono::milliseconds ping_interval = timing(Timing::BackendPingInterval);
  std::chrono::milliseconds reconnect_delay = timing(Timing::BackendReconnectDelay);
  // A peer that takes the TCP connection but never finishes the upgrade must not hold the loop.
  std::chrono::milliseconds handshake_limit = timing(Timing::BackendHandshakeLimit);
  // Pings in a row without a pong after which the connection counts as lost.
  int missed_pongs_limit = 2;
};

class BackendLink {
 public:
  // The sign-in's values build the address; `on_message`: every incoming message that parses as
  // JSON, after the bridge has seen it.
  BackendLink(std::string gateway_url, std::uint64_t user_id, std::uint64_t device_id, std::string token,
              std::shared_ptr<LinkConnector> connector, std::shared_ptr<WorkerBridgeHooks> bridge,
              std::function<void(const json&)> on_message, LinkTimings timings = {});
  ~BackendLink();
  BackendLink(const BackendLink&) = delete;
  BackendLink& operator=(const BackendLink&) = delete;

  OutboundSender sender() const { return OutboundSender(tx_); }
  // The bridge is made from the link's own queue, so it joins after construction, before run().
  void set_bridge(std::shared_ptr<WorkerBridgeHooks> bridge) { bridge_ = std::move(bridge); }

  // The loop; runs once per link, until stop().
  Task<void> run();
  // Ends the loop at its next step; a connection attempt under way ends within its time limit.
  void stop();

 private:
  enum class Served { Lost, Stopped };
  Task<Result<std::shared_ptr<LinkConnection>>> open_connection(const std::string& address, std::uint64_t id);
  Task<Served> serve(LinkConnection& conn, LoopQueue::Receiver& rx, std::uint64_t id);
  Task<bool> write(LinkConnection& conn, const GatewayOutboundMessage& item);
  Task<void> handle_incoming_text(const std::string& text);
  Task<bool> pause(LoopQueue::Receiver& rx);

  std::string gateway_url_;
  std::uint64_t user_id_ = 0;
  std::uint64_t device_id_ = 0;
  std::string token_;
  std::shared_ptr<LinkConnector> connector_;
  std::shared_ptr<WorkerBridgeHooks> bridge_;
  std::function<void(const json&)> on_message_;
  LinkTimings timings_;
  LoopQueue::Sender tx_;
  LoopQueue::Receiver rx_;
  bool taken_ = false;
  std::atomic<bool> stopped_{false};
  // Items taken from the queue while no connection was open, written first on the next one.
  std::deque<GatewayOutboundMessage> backlog_;
};

}  // namespace brontal::websocket
