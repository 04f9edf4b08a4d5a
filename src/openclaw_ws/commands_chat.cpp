/*
 * Defines a chat command registration hook that registers nothing.
 */
#include "app/dispatcher.hpp"

namespace brontal::openclaw_ws {
void register_chat_commands(app::Dispatcher&) {}
}  // namespace brontal::openclaw_ws
