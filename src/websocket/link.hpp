#pragma once
// The backend link's loop: the coroutine around LinkMachine. It performs the machine's actions
// (connect, write, close, tell the worker bridge, hand messages on) and feeds it what happens. It
// sees the socket only through LinkConnector, so it runs the same over the network and over a
// scripted connection.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "common/strand_wait.hpp"
#include "websocket/link_machine.hpp"
#include "websocket/messages.hpp"

namespace brontal::websocket {

// Told once how a queued frame went, in the order the frames were queued.
using WriteDone = std::function<void(Result<void>)>;

class LinkConnection {
 public:
  virtual ~LinkConnection() = default;
  // The next frame, in the order read; the last is Close, Error or Ended. One reader at a time.
  virtual Task<LinkFrame> next() = 0;
  // Queues a frame; `done` is called once, also when the connection can write no more.
  virtual void write_text(std::string text, WriteDone done) = 0;
  virtual void write_ping(WriteDone done) = 0;
  virtual void close() = 0;
};

class LinkConnector {
 public:
  virtual ~LinkConnector() = default;
  // TCP, TLS and the upgrade; cancellable, so the loop can bound it.
  virtual AsyncResult<std::shared_ptr<LinkConnection>> connect(std::string address) = 0;
};

// What the loop tells the worker bridge; the loop waits for each call.
class WorkerBridgeHooks {
 public:
  virtual ~WorkerBridgeHooks() = default;
  virtual void set_gateway_connected() = 0;
  virtual Task<void> mark_gateway_disconnected(std::string reason) = 0;
  // The message stays the loop's: the bridge reads it, and the command handling gets it next.
  virtual Task<void> handle_gateway_message(const json& message) = 0;
  // Sign-out: the bridge ends with the link and takes nothing more from it.
  virtual Task<void> shut_down(std::string reason) = 0;
};

// Backend messages are commands, worker descriptions, events and invocation results: 8 MiB leaves
// room for a result that carries an image, while one frame's parse stays near 200 MB at worst. A
// larger frame ends the connection.
inline constexpr std::size_t kMaxBackendFrameBytes = 8u * 1024 * 1024;

struct LinkLimits {
  // What the outbound queue holds at most; a further item is refused as full.
  std::size_t outbound_bytes = OutboundQueue::kDefaultByteLimit;
};

class BackendLink {
 public:
  // The sign-in's values build the address; `on_message`: every incoming message that parses as
  // JSON, after the bridge has seen it.
  BackendLink(std::string gateway_url, std::uint64_t user_id, std::uint64_t device_id, std::string token,
              std::shared_ptr<LinkConnector> connector, std::shared_ptr<WorkerBridgeHooks> bridge,
              std::function<void(const json&)> on_message, LinkTimings timings = {}, LinkLimits limits = {});
  ~BackendLink();
  BackendLink(const BackendLink&) = delete;
  BackendLink& operator=(const BackendLink&) = delete;

  OutboundSender sender() const { return OutboundSender(queue_); }
  // The bridge is made from the link's own queue, so it joins after construction, before run().
  void set_bridge(std::shared_ptr<WorkerBridgeHooks> bridge) { bridge_ = std::move(bridge); }

  // The loop; runs once per link, until stop().
  Task<void> run();
  // Ends the loop: an attempt under way is given up, an open connection closed.
  void stop();

  struct Inbox;

 private:
  struct Driver;
  Task<void> drive();

  std::string gateway_url_;
  std::uint64_t user_id_ = 0;
  std::uint64_t device_id_ = 0;
  std::string token_;
  std::shared_ptr<LinkConnector> connector_;
  std::shared_ptr<WorkerBridgeHooks> bridge_;
  std::function<void(const json&)> on_message_;
  LinkTimings timings_;
  Strand strand_;
  std::shared_ptr<OutboundQueue> queue_;
  std::shared_ptr<Inbox> inbox_;
  bool taken_ = false;
};

}  // namespace brontal::websocket
