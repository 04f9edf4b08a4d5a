// Placeholder until the command table lands.
#include "app/dispatcher.hpp"

namespace brontal::app {
struct Dispatcher::Entry {};
Dispatcher::Dispatcher() = default;
bool Dispatcher::register_sync(std::string_view, SyncBody) { return false; }
bool Dispatcher::register_task(std::string_view, TaskBody) { return false; }
bool Dispatcher::handle(shell::Invocation&&, const AppHandle&) { return false; }
std::vector<std::string> Dispatcher::missing_bodies() const { return {}; }
}  // namespace brontal::app
