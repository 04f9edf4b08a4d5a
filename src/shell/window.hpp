#pragma once
// The window, opener and process commands of the page, over the little a back end's window
// must do for them.
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "core/dispatcher.hpp"
#include "core/responder.hpp"

namespace brontal::shell {

class Window {
 public:
  virtual ~Window() = default;

  virtual bool is_open() const = 0;
  // A window move from the page's last mouse press; fails when there is none.
  virtual Result<void> start_dragging() = 0;
  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void set_title(const std::string& title) = 0;
  // Both happen later on the main thread, after the call is answered. A close raises a close
  // request, as the system's close button would; a destroy ends the window.
  virtual void close() = 0;
  virtual void destroy() = 0;

  // The process: ends the event loop with the code, or ends it and starts the program again.
  virtual void exit(int code) = 0;
  virtual void restart() = 0;

  // Hands an address or a folder to the system's opener without waiting for it to end; fails
  // when the opener cannot be started.
  virtual Result<void> open(const std::string& target) = 0;
};

// Opens a web, mail or phone address; anything else is refused.
Result<void> open_url(Window& window, const std::string& url);

// "plugin:window|*", "plugin:opener|open_url", "|reveal_item_in_dir", "plugin:process|exit" and
// "|restart"; false for every other name.
bool window_command(Window& window, const std::string& name, const json& args, const core::Reply& reply);
// Those commands as the page sees them.
std::vector<core::CommandInfo> window_command_infos();

}  // namespace brontal::shell
