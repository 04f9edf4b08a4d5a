#pragma once
// Answers one call exactly once, whichever of its copies answers first. A call whose body ended
// without answering (it threw, or its task was dropped) is answered with an error when the last
// copy goes, so the caller never waits for it forever.
#include <functional>

#include "common/json.hpp"

namespace brontal::core {

// ok with the JSON result, or not ok with the error value (a JSON string for command errors).
using Reply = std::function<void(bool ok, ordered_json value)>;

inline constexpr const char* kUnansweredCallError = "command ended without an answer";

// A reply that hands at most one answer to `send`, from whichever thread answers.
Reply respond_once(Reply send);

}  // namespace brontal::core
