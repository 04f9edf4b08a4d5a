// The desktop program: the start-up spine on the WebKitGTK shell.
#include "app/run.hpp"
#include "shell/webkit/webkit_backend.hpp"

int main(int argc, char** argv) {
  brontal::shell::WebKitBackend backend(argc, argv);
  return brontal::app::run(backend);
}
