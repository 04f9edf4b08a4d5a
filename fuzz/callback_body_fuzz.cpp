// Requests to the local callback endpoint: the head checks and the body reader behind one answer.
// An input that starts with "#head METHOD TARGET HOST TYPE ORIGIN\n" sets the head ("-" for none);
// the rest is the body.
#include <sstream>

#include "fuzz/fuzz_support.hpp"
#include "server/callback.hpp"

using namespace brontal;

namespace {

// Queues that take every relay, emptied after each input; nothing runs their executor.
struct Relay {
  asio::io_context context;
  std::shared_ptr<websocket::OutboundQueue> backend;
  server::FrontendQueue::Receiver frontend;
  server::ServerState state;
  Relay() {
    backend = std::make_shared<websocket::OutboundQueue>(context.get_executor());
    auto [ftx, frx] = server::FrontendQueue::make(context.get_executor());
    frontend = std::move(frx);
    state = server::ServerState{websocket::OutboundSender(backend), std::move(ftx)};
  }
};

server::RequestHead head_of(std::string_view& input) {
  server::RequestHead head{"POST", "/callback", "127.0.0.1:30889", false, "application/json", std::nullopt};
  if (!input.starts_with("#head ")) return head;
  auto nl = input.find('\n');
  std::istringstream words(std::string(input.substr(6, nl == std::string_view::npos ? nl : nl - 6)));
  input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
  std::string method, target, host, type, origin;
  words >> method >> target >> host >> type >> origin;
  auto given = [](const std::string& w) { return w.empty() || w == "-" ? std::nullopt : std::optional(w); };
  head.method = method;
  head.target = target;
  head.host = given(host);
  head.content_type = given(type);
  head.has_origin = given(origin).has_value();
  return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_private_home();
  std::string_view input = fuzz::text_of(data, size);
  server::RequestHead head = head_of(input);
  head.content_length = input.size();
  static Relay relay;
  server::BodyRead body{std::string(input), false, {}};
  auto answer = server::respond(relay.state, head, body, server::kCallbackPort);
  const auto relayed = relay.backend->drain().size(), shown = relay.frontend.drain().size();

  const unsigned known[] = {200, 400, 403, 404, 405, 413, 415, 422};
  fuzz::check(std::find(std::begin(known), std::end(known), answer.status) != std::end(known), "a known status");
  fuzz::check(answer.status != 405 || answer.allow == "POST", "a refused method names the allowed one");
  if (server::check_request_head(head, server::kCallbackPort)) return 0;

  auto decoded = server::decode_callback(input);
  if (!decoded) {
    unsigned want = decoded.error().syntax ? 400 : 422;
    fuzz::check(answer.status == want, "a body that cannot be read answers 400 or 422");
    return 0;
  }
  fuzz::check(answer.status == 200 && answer.body == R"({"status":"ok"})", "a good body answers ok");
  fuzz::check(relayed == decoded->messages.size() && shown == relayed, "each message is relayed both ways");
  // What the endpoint relays reads back as the same callback.
  json again = json::object();
  again["account_id"] = decoded->account_id;
  again["messages"] = json::array();
  for (const auto& m : decoded->messages) again["messages"].push_back(server::to_json(m));
  auto reread = server::decode_callback(to_compact_text(again));
  fuzz::check(reread.has_value() && reread->messages.size() == decoded->messages.size(),
              "a relayed callback reads back");
  for (std::size_t i = 0; i < decoded->messages.size(); ++i)
    fuzz::check(server::to_json(reread->messages[i]) == server::to_json(decoded->messages[i]),
                "each relayed message reads back the same");
  return 0;
}
