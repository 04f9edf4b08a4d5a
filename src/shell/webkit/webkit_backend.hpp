#pragma once
// The application shell on WebKitGTK (GTK 3): one window "main" showing the embedded page.
#include <memory>

#include "shell/backend.hpp"

namespace brontal::shell {

class WebKitBackend : public Backend {
 public:
  WebKitBackend(int argc, char** argv);
  ~WebKitBackend() override;

  Result<void> emit(const std::string& event, const ordered_json& payload) override;
  Result<void> open_url(const std::string& url) override;
  void post_main(std::function<void()> fn) override;
  void request_exit(int code) override;
  void restart() override;
  int run(const ApplicationContext& context, core::RunHooks hooks) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace brontal::shell
