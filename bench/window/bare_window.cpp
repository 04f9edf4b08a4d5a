// The least window that can show the page: WebKitGTK alone, serving the built page from its
// folder on the same "app" scheme, with the same bridge script and message handler name.
// Every page call is refused; the bench only needs its first one and the memory it takes.
//   bare_window DIST_DIR BRIDGE_JS
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// Set once in main before the "app" scheme is registered, then read by serve, which appends a path
// starting with "/".
std::string dist_dir;

// A file that cannot be opened gives an empty string, the same as an empty file, so serve probes
// for existence first.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Matches the end of the path, case-sensitively: "/a/b.js" gives text/javascript, "/a/B.JS" the
// fallback type.
const char* mime_of(const std::string& path) {
  auto ends = [&](const char* ext) { return path.ends_with(ext); };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* req, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(req);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.find("..") != std::string::npos) path = "/missing";
  std::ifstream probe(dist_dir + path);
  if (!probe) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
    return;
  }
  std::string body = read_all(dist_dir + path);
  // g_bytes_new copies the body, so the stream stays valid after serve returns and the local
  // string is gone.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(req, in, static_cast<gint64>(body.size()), mime_of(path));
  g_object_unref(in);
  g_bytes_unref(bytes);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer) {
  g_free(jsc_value_to_string(msg));  // read as the app reads it: the bridge sends text
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(msg), R"({"ok":false,"error":"bare window"})");
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    g_printerr("usage: bare_window DIST_DIR BRIDGE_JS\n");
    return 2;
  }
  // Both arguments are taken before gtk_init, which may remove options it knows from argv.
  dist_dir = argv[1];
  std::string bridge = read_all(argv[2]);
  gtk_init(&argc, &argv);
  // GLib runs these callbacks from the main loop, not inside the signal handler, so calling
  // gtk_main_quit there is allowed; main then returns 0.
  for (int signo : {SIGINT, SIGTERM})
    g_unix_signal_add(signo, +[](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);

  WebKitWebContext* ctx = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(ctx, "app", serve, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "app");

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "__brontal", nullptr);
  // The detail after "::" must equal the handler name registered above, or on_message is not
  // called.
  g_signal_connect(ucm, "script-message-with-reply-received::__brontal", G_CALLBACK(on_message), nullptr);
  // Injection at document start puts the bridge in place before the page's own scripts run.
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  // Both properties are construct-only, so they must be given here; the view takes its own
  // reference to the manager.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1010, 900);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // serve sees only the path, so this loads DIST_DIR/index.html.
  webkit_web_view_load_uri(view, "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
