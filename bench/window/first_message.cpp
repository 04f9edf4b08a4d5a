// Preloaded into a window program: writes the monotonic time of a few start-up steps, each once,
// to the file named by BRONTAL_BENCH_FIRST_MESSAGE, one "step nanoseconds" line each: "loaded"
// (the libraries are in), "gtk-init", "load-uri" (the page is asked for) and "first-message" (the
// native side first reads a page message; both programs read each with jsc_value_to_json). The
// variable and the preload are dropped at load, so the web processes and the gateway carry neither.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char stamp_path[4096];
bool gtk_init_seen = false;  // gtk_init calls gtk_init_check, and WebKit may call it again

void stamp(const char* step, bool& done) {
  if (done || !stamp_path[0]) return;
  done = true;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  int fd = open(stamp_path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  char text[64];
  int n = std::snprintf(text, sizeof text, "%s %lld\n", step,
                        static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  if (write(fd, text, static_cast<size_t>(n)) != n) std::fputs("start-up stamp not written\n", stderr);
  close(fd);
}

template <class Fn>
Fn next_symbol(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

__attribute__((constructor)) static void take_settings() {
  const char* p = std::getenv("BRONTAL_BENCH_FIRST_MESSAGE");
  if (p && std::strlen(p) < sizeof stamp_path) std::strcpy(stamp_path, p);
  unsetenv("BRONTAL_BENCH_FIRST_MESSAGE");
  unsetenv("LD_PRELOAD");
  static bool done = false;
  stamp("loaded", done);
}

extern "C" int gtk_init_check(int* argc, char*** argv) {
  stamp("gtk-init", gtk_init_seen);
  static auto real = next_symbol<int (*)(int*, char***)>("gtk_init_check");
  return real(argc, argv);
}

extern "C" void gtk_init(int* argc, char*** argv) {
  stamp("gtk-init", gtk_init_seen);
  static auto real = next_symbol<void (*)(int*, char***)>("gtk_init");
  real(argc, argv);
}

extern "C" void webkit_web_view_load_uri(void* view, const char* uri) {
  static bool done = false;
  stamp("load-uri", done);
  static auto real = next_symbol<void (*)(void*, const char*)>("webkit_web_view_load_uri");
  real(view, uri);
}

extern "C" char* jsc_value_to_json(void* value, unsigned indent) {
  static bool done = false;
  stamp("first-message", done);
  static auto real = next_symbol<char* (*)(void*, unsigned)>("jsc_value_to_json");
  return real(value, indent);
}
