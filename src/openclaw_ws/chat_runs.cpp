/*
 * Follows chat runs by run id through their events and decides which text a finished run ends
 * with. Partial text gathers in a map until an ending event removes it. Payloads without a run id
 * or state, or with an unknown state, change nothing.
 */
#include "openclaw_ws/chat_runs.hpp"

#include "common/strings.hpp"

namespace brontal::openclaw_ws {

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
    // Trimming only tests for blank text here: the joined parts keep their outer spaces, unlike a
    // plain string content.
    if (trim(joined).empty()) return std::nullopt;
    return joined;
  }
  return std::nullopt;
}

std::optional<ChatRunEnd> ChatBuffers::apply(const std::optional<json>& payload) {
  if (!payload) return std::nullopt;
  auto run_id = string_at(*payload, "/runId");
  if (!run_id) return std::nullopt;
  auto state = string_at(*payload, "/state");
  if (!state) return std::nullopt;
  const json* content = find_path(*payload, {"message", "content"});

  if (*state == "delta") {
    // A delta is a piece and is appended: "He" then "llo" gives "Hello". Without one, the message
    // content replaces what was gathered.
    if (auto delta = string_at(*payload, "/delta"))
      text_[*run_id] += *delta;
    else if (auto text = extract_text_content(content))
      text_[*run_id] = std::move(*text);
    return std::nullopt;
  }
  if (*state == "final") {
    auto text = extract_text_content(content);
    auto it = text_.find(*run_id);
    // The final message's own text wins over the gathered text; the fixed reply is for a run with
    // neither.
    if (!text) text = it != text_.end() ? std::move(it->second) : std::string("无回复");
    if (it != text_.end()) text_.erase(it);
    return ChatRunEnd{std::move(*run_id), std::move(*text)};
  }
  if (*state == "error" || *state == "aborted") {
    auto text = string_at(*payload, "/errorMessage");
    if (!text) text = *state == "error" ? "Chat failed" : "Chat aborted";
    text_.erase(*run_id);
    return ChatRunEnd{std::move(*run_id), fail(std::move(*text))};
  }
  return std::nullopt;
}

std::optional<std::string> ChatBuffers::get(const std::string& run_id) const {
  auto it = text_.find(run_id);
  if (it == text_.end()) return std::nullopt;
  return it->second;
}

}  // namespace brontal::openclaw_ws
