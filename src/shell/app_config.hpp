#pragma once
// The fixed description of the application that the shell reads when it builds the app.
#include <string>
#include <vector>

namespace brontal::shell {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Brontal";
  int width = 1010;
  int height = 900;
  bool center = true;
  bool resizable = true;
  bool devtools = true;
};

struct ApplicationContext {
  std::string product_name = "Brontal";
  std::string version = "0.2.32";
  std::vector<WindowConfig> windows{WindowConfig{}};
};

ApplicationContext build_application_context();

}  // namespace brontal::shell
