#include "shell/webkit/webkit_backend.hpp"

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <brotli/decode.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "common/async_sync.hpp"
#include "common/strings.hpp"
#include "platform/folder_chooser.hpp"
#include "platform/system_utils.hpp"
#include "shell/app_config.hpp"
#include "shell/asset_scope.hpp"
#include "shell/capability.hpp"
#include "shell/mime.hpp"
#include "shell/updater/plugin.hpp"
#include "shell/updater/relaunch.hpp"
#include "shell/webkit/embedded_assets.hpp"

namespace brontal::shell {

extern const char* const kBridgeScript;

namespace {

constexpr const char* kAppOrigin = "app://localhost";
constexpr const char* kCloseRequestedEvent = "window-close-requested";
// Larger ranges are answered in pieces; media elements ask again for the rest.
constexpr std::uint64_t kMaxRangeChunk = 8ull << 20;

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u == kAppOrigin || u.starts_with("app://localhost/");
}

std::string dump_safe(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string reply_text(bool ok, const ordered_json& value) {
  ordered_json r = ordered_json::object();
  r["ok"] = ok;
  r[ok ? "value" : "error"] = value;
  return r.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void finish_status(WebKitURISchemeRequest* req, int status, const char* reason, const char* body,
                   bool cors) {
  size_t n = std::strlen(body);
  GInputStream* s = g_memory_input_stream_new_from_data(g_strdup(body), static_cast<gssize>(n), g_free);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, static_cast<gint64>(n));
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(r, "text/plain; charset=utf-8");
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (cors) soup_message_headers_append(h, "Access-Control-Allow-Origin", kAppOrigin);
  webkit_uri_scheme_response_set_http_headers(r, h);
  webkit_uri_scheme_request_finish_with_response(req, r);
  g_object_unref(r);
  g_object_unref(s);
}

const EmbeddedAsset* find_embedded(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i)
    if (path == kEmbeddedAssets[i].path) return &kEmbeddedAssets[i];
  return nullptr;
}

}  // namespace

struct WebKitBackend::Impl {
  int argc = 0;
  char** argv = nullptr;
  bool automation = false;

  ApplicationContext context;
  core::RunHooks hooks;
  CommandPolicy policy;
  std::unique_ptr<updater::UpdaterPlugin> updater;
  AssetScope scope;
  std::thread::id main_thread;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool window_destroyed = false;
  bool exiting = false;
  bool restart_requested = false;
  int exit_code = 0;

  // Last button press on the page, for starting a window move.
  struct Press {
    bool valid = false;
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press;

  // Events: names the page listens to, and the batch that waits for the next flush.
  std::mutex events_mutex;
  std::map<std::string, int, std::less<>> listened;
  std::string pending;  // JSON array elements, comma separated
  std::size_t pending_count = 0;
  bool flush_scheduled = false;
  bool delivery_in_flight = false;

  void remember_press(const GdkEventButton* e) {
    last_press.valid = true;
    last_press.button = e->button;
    last_press.x_root = static_cast<gint>(e->x_root);
    last_press.y_root = static_cast<gint>(e->y_root);
    last_press.time = e->time;
  }

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  void post(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  // ---- events ------------------------------------------------------------------------------

  Result<void> emit(const std::string& event, const json& payload) { return emit_text(event, dump_safe(payload)); }

  Result<void> emit_text(const std::string& event, const std::string& payload_text) {
    std::lock_guard lk(events_mutex);
    if (window_destroyed) return fail("window is closed");
    if (!listened.count(event)) return {};
    if (pending_count) pending.push_back(',');
    pending += "[";
    pending += dump_safe(json(event));
    pending += ",";
    pending += payload_text;
    pending += "]";
    ++pending_count;
    schedule_flush_locked();
    return {};
  }

  void schedule_flush_locked() {
    if (flush_scheduled || delivery_in_flight || !pending_count) return;
    flush_scheduled = true;
    post([this] { flush(); });
  }

  // One script evaluation carries every event queued since the last one; the next batch
  // waits until the page has run this one, so bursts coalesce instead of piling up.
  void flush() {
    std::string batch;
    {
      std::lock_guard lk(events_mutex);
      flush_scheduled = false;
      if (!pending_count || !view || window_destroyed) return;
      batch.reserve(pending.size() + 2);
      batch.push_back('[');
      batch += pending;
      batch.push_back(']');
      pending.clear();
      pending_count = 0;
      delivery_in_flight = true;
    }
    GVariantDict d;
    g_variant_dict_init(&d, nullptr);
    g_variant_dict_insert(&d, "b", "s", batch.c_str());
    webkit_web_view_call_async_javascript_function(
        view, "window.__native && window.__native.__deliver(b);", -1, g_variant_dict_end(&d), nullptr,
        nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer self) {
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (v) g_object_unref(v);
          if (err) {
            spdlog::warn("[Shell] event delivery failed: {}", err->message);
            g_error_free(err);
          }
          auto* impl = static_cast<Impl*>(self);
          std::lock_guard lk(impl->events_mutex);
          impl->delivery_in_flight = false;
          impl->schedule_flush_locked();
        },
        this);
  }

  void reset_page_state() {
    std::lock_guard lk(events_mutex);
    listened.clear();
    pending.clear();
    pending_count = 0;
  }

  bool page_listens(const std::string& event) {
    std::lock_guard lk(events_mutex);
    return listened.count(event) != 0;
  }

  // ---- run events --------------------------------------------------------------------------

  void run_event(core::RunEventKind kind) {
    if (hooks.on_run_event) hooks.on_run_event(core::RunEvent{kind, kind == core::RunEventKind::WindowCloseRequested ? "main" : ""});
  }

  void exit_loop(int code) {
    if (exiting) return;
    exiting = true;
    exit_code = code;
    run_event(core::RunEventKind::ExitRequested);
    run_event(core::RunEventKind::Exit);
    gtk_main_quit();
  }

  // ---- the opener --------------------------------------------------------------------------

  Result<void> open_url(const std::string& url) {
    if (!opener_allows(url)) return fail("Not allowed to open url " + url);
    // The opener may wait on a browser start; keep the main thread free.
    std::thread([url] { run_opener(url); }).detach();
    return {};
  }

  static void run_opener(const std::string& target) {
    auto r = platform::run_system_util(platform::SystemUtil::Opener, {target});
    if (!r) spdlog::warn("[Shell] opener failed: {}", r.error());
    else if (!r->success()) spdlog::warn("[Shell] opener failed ({}): {}", r->status_text(), trim(lossy_utf8(r->err)));
  }

  // ---- shell commands ----------------------------------------------------------------------

  using Reply = std::function<void(bool, ordered_json)>;

  void shell_command(const std::string& name, const json& args, const Reply& reply) {
    auto str_arg = [&](const char* key) -> std::optional<std::string> {
      auto it = args.find(key);
      if (it == args.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    GtkWindow* win = window ? GTK_WINDOW(window) : nullptr;
    if (name == "plugin:event|listen") {
      auto event = str_arg("event");
      if (!event) return reply(false, "invalid args `event` for command `listen`: missing field `event`");
      {
        std::lock_guard lk(events_mutex);
        ++listened[*event];
      }
      return reply(true, args.contains("handler") ? args["handler"] : json(nullptr));
    }
    if (name == "plugin:event|unlisten") {
      auto event = str_arg("event");
      if (!event) return reply(false, "invalid args `event` for command `unlisten`: missing field `event`");
      {
        std::lock_guard lk(events_mutex);
        auto it = listened.find(*event);
        if (it != listened.end() && --it->second <= 0) listened.erase(it);
      }
      return reply(true, nullptr);
    }
    if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
      auto event = str_arg("event");
      if (!event) return reply(false, "invalid args `event` for command `emit`: missing field `event`");
      auto r = emit(*event, args.contains("payload") ? args["payload"] : json(nullptr));
      if (!r) return reply(false, r.error());
      return reply(true, nullptr);
    }
    if (name.starts_with("plugin:window|")) {
      if (!win || window_destroyed) return reply(false, "window not found");
      if (name == "plugin:window|start_dragging") {
        if (!last_press.valid) return reply(false, "no mouse press to start dragging from");
        gtk_window_begin_move_drag(win, static_cast<gint>(last_press.button), last_press.x_root,
                                   last_press.y_root, last_press.time);
        last_press.valid = false;
      } else if (name == "plugin:window|minimize") {
        gtk_window_iconify(win);
      } else if (name == "plugin:window|maximize") {
        gtk_window_maximize(win);
      } else if (name == "plugin:window|toggle_maximize") {
        if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
        else gtk_window_maximize(win);
      } else if (name == "plugin:window|set_title") {
        auto title = str_arg("title");
        if (!title) return reply(false, "invalid args `title` for command `set_title`: missing field `title`");
        gtk_window_set_title(win, title->c_str());
      } else if (name == "plugin:window|close") {
        // Raises a close request, as the system's close button would.
        reply(true, nullptr);
        post([this] {
          if (window && !window_destroyed) gtk_window_close(GTK_WINDOW(window));
        });
        return;
      } else if (name == "plugin:window|destroy") {
        reply(true, nullptr);
        post([this] {
          if (window && !window_destroyed) gtk_widget_destroy(window);
        });
        return;
      } else {
        return reply(false, name + " is not supported");
      }
      return reply(true, nullptr);
    }
    if (name == "plugin:opener|open_url") {
      auto url = str_arg("url");
      if (!url) return reply(false, "invalid args `url` for command `open_url`: missing field `url`");
      auto r = open_url(*url);
      if (!r) return reply(false, r.error());
      return reply(true, nullptr);
    }
    if (name == "plugin:opener|reveal_item_in_dir") {
      auto path = str_arg("path");
      if (!path || path->empty() || (*path)[0] != '/')
        return reply(false, "invalid args `path` for command `reveal_item_in_dir`: expected an absolute path");
      std::error_code ec;
      auto dir = std::filesystem::path(*path).parent_path();
      if (!std::filesystem::exists(std::filesystem::symlink_status(*path, ec)) ||
          !std::filesystem::is_directory(dir, ec))
        return reply(false, "path does not exist: " + *path);
      std::string target = dir.string();
      std::thread([target] { run_opener(target); }).detach();
      return reply(true, nullptr);
    }
    if (name == "plugin:process|exit") {
      int code = 0;
      if (auto it = args.find("code"); it != args.end() && it->is_number_integer()) code = it->get<int>();
      reply(true, nullptr);
      post([this, code] { exit_loop(code); });
      return;
    }
    if (name == "plugin:process|restart") {
      reply(true, nullptr);
      post([this] {
        restart_requested = true;
        exit_loop(0);
      });
      return;
    }
    if (updater && updater->handle(name, args, reply)) return;
    reply(false, "command " + name + " not found");
  }

#ifdef BRONTAL_AUTOMATION
  // Test-only commands, present only in automation builds started with --automation.
  bool automation_command(const std::string& name, const json& args, const Reply& reply) {
    if (name == "plugin:automation|emit_burst") {
      const json* e = args.is_object() ? find_member(args, "event") : nullptr;
      const json* n = args.is_object() ? find_member(args, "count") : nullptr;
      std::string event = e && e->is_string() ? e->get<std::string>() : "burst";
      int count = n && n->is_number_integer() ? n->get<int>() : 0;
      std::thread([this, event, count] {
        for (int i = 0; i < count; ++i) (void)emit(event, json{{"seq", i}});
      }).detach();
      reply(true, nullptr);
      return true;
    }
    if (name == "plugin:automation|echo") {
      reply(true, args);
      return true;
    }
    if (name == "plugin:automation|no_answer") return true;  // as a body that died would
    return false;
  }
#endif

  // ---- the bridge --------------------------------------------------------------------------

  // Answers one page call once. A call whose body ended without answering (it threw, or its
  // task was dropped) is answered with an error when the last copy of its reply goes, so the
  // page's promise never waits forever.
  class PageReply {
   public:
    PageReply(Impl* impl, WebKitScriptMessageReply* rep, JSCContext* jctx) : impl_(impl), rep_(rep), jctx_(jctx) {}
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;
    ~PageReply() { send(false, ordered_json("command ended without an answer")); }
    void send(bool ok, ordered_json value) {
      if (answered_.exchange(true)) return;
      auto deliver = [rep = rep_, jctx = jctx_, ok, value = std::move(value)] {
        auto text = reply_text(ok, value);
        JSCValue* v = jsc_value_new_string(jctx, text.c_str());
        webkit_script_message_reply_return_value(rep, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(rep);
        g_object_unref(jctx);
      };
      if (impl_->on_main()) deliver();
      else impl_->post(std::move(deliver));
    }

   private:
    Impl* impl_;
    WebKitScriptMessageReply* rep_;
    JSCContext* jctx_;
    std::atomic<bool> answered_{false};
  };

  void on_message(JSCValue* msg, WebKitScriptMessageReply* raw_reply) {
    auto* rep = webkit_script_message_reply_ref(raw_reply);
    auto* jctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(msg)));
    auto once = std::make_shared<PageReply>(this, rep, jctx);
    Reply reply = [once](bool ok, ordered_json value) { once->send(ok, std::move(value)); };

    char* text = jsc_value_to_json(msg, 0);
    json m = text ? json::parse(text, nullptr, false) : json();
    g_free(text);
    if (!m.is_object() || !m.contains("cmd") || !m["cmd"].is_string())
      return reply(false, "malformed command message");
    std::string name = m["cmd"].get<std::string>();
    json args = m.contains("args") ? m["args"] : json::object();

    // Only the application's own page in the window "main" may call in: navigation is kept on
    // the app origin, and the bridge exists only in the top frame.
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!is_app_uri(uri)) {
      spdlog::warn("[Shell] refused command {} from {}", name, uri ? uri : "(none)");
      return reply(false, "command " + name + " not allowed from this origin");
    }
#ifdef BRONTAL_AUTOMATION
    if (automation && automation_command(name, args, reply)) return;
#endif
    if (auto allowed = policy.check(name); !allowed) return reply(false, allowed.error());
    if (is_shell_command(name)) return shell_command(name, args, reply);

    if (!args.is_object()) args = json::object();
    core::Invocation call;
    call.name = name;
    call.args = std::move(args);
    call.window_label = "main";
    call.respond = reply;
    if (!hooks.invoke || !hooks.invoke(std::move(call))) reply(false, "command " + name + " not found");
  }

  // ---- schemes -----------------------------------------------------------------------------

  void serve_app(WebKitURISchemeRequest* req) {
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    if (!is_app_uri(uri)) return finish_status(req, 404, "Not Found", "not found", false);
    const char* path = webkit_uri_scheme_request_get_path(req);
    const EmbeddedAsset* a = find_embedded(path ? path : "/");
    if (!a) return finish_status(req, 404, "Not Found", "not found", false);
    auto* buf = static_cast<uint8_t*>(g_malloc(a->raw_size ? a->raw_size : 1));
    size_t out = a->raw_size;
    if (BrotliDecoderDecompress(a->size, reinterpret_cast<const uint8_t*>(a->data), &out, buf) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        out != a->raw_size) {
      g_free(buf);
      return finish_status(req, 500, "Internal Server Error", "corrupt asset", false);
    }
    GBytes* bytes = g_bytes_new_take(buf, out);
    GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, static_cast<gint64>(out));
    webkit_uri_scheme_response_set_status(r, 200, "OK");
    webkit_uri_scheme_response_set_content_type(r, a->mime);
    webkit_uri_scheme_response_set_http_headers(r, soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    webkit_uri_scheme_request_finish_with_response(req, r);
    g_object_unref(r);
    g_object_unref(s);
    g_bytes_unref(bytes);
  }

  void serve_asset(WebKitURISchemeRequest* req) {
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    if (!uri || !std::string_view(uri).starts_with("asset://localhost/"))
      return finish_status(req, 403, "Forbidden", "forbidden", true);
    // The raw path keeps the page's percent-encoding; decode it once here.
    std::string_view rest = std::string_view(uri).substr(std::strlen("asset://localhost/"));
    if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
    auto decoded = percent_decode(rest);
    if (!decoded) return finish_status(req, 403, "Forbidden", "forbidden", true);
    auto resolved = scope.resolve(*decoded);
    if (!resolved) {
      spdlog::warn("[Shell] asset refused: {}", resolved.error());
      return finish_status(req, 403, "Forbidden", "forbidden", true);
    }
    struct stat st{};
    if (::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return finish_status(req, 404, "Not Found", "not found", true);
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);

    ByteRange range;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req))
      if (const char* rh = soup_message_headers_get_one(h, "Range")) range = parse_byte_range(rh, size);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    std::string mime = guess_mime(resolved->string());

    if (range.kind == ByteRange::Kind::Unsatisfiable) {
      soup_message_headers_unref(headers);
      return finish_status(req, 416, "Range Not Satisfiable", "", true);
    }
    if (range.kind == ByteRange::Kind::Whole) {
      GFile* f = g_file_new_for_path(resolved->c_str());
      GFileInputStream* in = g_file_read(f, nullptr, nullptr);
      g_object_unref(f);
      if (!in) {
        soup_message_headers_unref(headers);
        return finish_status(req, 404, "Not Found", "not found", true);
      }
      WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(G_INPUT_STREAM(in), static_cast<gint64>(size));
      webkit_uri_scheme_response_set_status(r, 200, "OK");
      webkit_uri_scheme_response_set_content_type(r, mime.c_str());
      webkit_uri_scheme_response_set_http_headers(r, headers);
      webkit_uri_scheme_request_finish_with_response(req, r);
      g_object_unref(r);
      g_object_unref(in);
      return;
    }
    std::uint64_t last = std::min(range.last, range.first + kMaxRangeChunk - 1);
    std::uint64_t n = last - range.first + 1;
    std::string data(n, '\0');
    std::ifstream file(*resolved, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(range.first));
    file.read(data.data(), static_cast<std::streamsize>(n));
    if (static_cast<std::uint64_t>(file.gcount()) != n) {
      soup_message_headers_unref(headers);
      return finish_status(req, 500, "Internal Server Error", "read failed", true);
    }
    auto content_range = "bytes " + std::to_string(range.first) + "-" + std::to_string(last) + "/" + std::to_string(size);
    soup_message_headers_append(headers, "Content-Range", content_range.c_str());
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, static_cast<gint64>(n));
    webkit_uri_scheme_response_set_status(r, 206, "Partial Content");
    webkit_uri_scheme_response_set_content_type(r, mime.c_str());
    webkit_uri_scheme_response_set_http_headers(r, headers);
    webkit_uri_scheme_request_finish_with_response(req, r);
    g_object_unref(r);
    g_object_unref(s);
    g_bytes_unref(bytes);
  }

  // ---- navigation --------------------------------------------------------------------------

  // Only the app's own origin may load in the window; links elsewhere go to the opener.
  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    std::string_view u = uri ? uri : "";
    bool app = is_app_uri(uri) || u == "about:blank" || u == "about:srcdoc";
    if (app && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (!app && webkit_navigation_action_is_user_gesture(nav) && opener_allows(u)) {
      auto r = open_url(std::string(u));
      if (!r) spdlog::warn("[Shell] {}", r.error());
    } else {
      spdlog::warn("[Shell] navigation refused: {}", u);
    }
    return TRUE;
  }

  // ---- start-up ----------------------------------------------------------------------------

  void build_window() {
    const WindowConfig main_cfg = context.windows.empty() ? WindowConfig{} : context.windows.front();
    WebKitWebContext* ctx = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(
        ctx, "app", +[](WebKitURISchemeRequest* r, gpointer self) { static_cast<Impl*>(self)->serve_app(r); },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        ctx, "asset", +[](WebKitURISchemeRequest* r, gpointer self) { static_cast<Impl*>(self)->serve_asset(r); },
        this, nullptr);
    auto* sm = webkit_web_context_get_security_manager(ctx);
    for (const char* scheme : {"app", "asset"}) {
      webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
    }

#ifdef BRONTAL_AUTOMATION
    if (automation) {
      webkit_web_context_set_automation_allowed(ctx, TRUE);
      g_signal_connect(ctx, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* s, gpointer self) {
                         auto* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, "brontal");
                         webkit_application_info_set_version(info, 0, 2, 32);
                         webkit_automation_session_set_application_info(s, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(s, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                            return static_cast<Impl*>(self)->view;
                                          }),
                                          self);
                       }),
                       this);
    }
#endif

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "__brontal", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::__brontal",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                       static_cast<Impl*>(self)->on_message(msg, reply);
                       return TRUE;
                     }),
                     this);
    WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                        "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    WebKitSettings* st = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(st, main_cfg.devtools ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(st, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(st, TRUE);
    if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(st, TRUE);

    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                    gpointer self) -> gboolean { return static_cast<Impl*>(self)->decide_policy(d, t); }),
                     this);
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* nav, gpointer self) -> GtkWidget* {
                       const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
                       if (uri && opener_allows(uri) && webkit_navigation_action_is_user_gesture(nav))
                         (void)static_cast<Impl*>(self)->open_url(uri);
                       return nullptr;  // no second window
                     }),
                     this);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       if (e == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(self)->reset_page_state();
                     }),
                     this);
    // A crashed page can no longer answer a close request it listened for: forget its listeners,
    // so the window still closes, and load the page again.
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       spdlog::warn("[Shell] the page's process ended ({}), reloading",
                                    reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
                       impl->reset_page_state();
                       if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(v);
                     }),
                     this);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       if (impl->window && !impl->window_destroyed) gtk_widget_destroy(impl->window);
                     }),
                     this);
    g_signal_connect(view, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                       auto* impl = static_cast<Impl*>(self);
                       if (e->type == GDK_BUTTON_PRESS) impl->remember_press(e);
                       return FALSE;
                     }),
                     this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), main_cfg.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), main_cfg.width, main_cfg.height);
    if (main_cfg.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), main_cfg.resizable ? TRUE : FALSE);
    // The page draws its own title bar and window buttons off macOS. An empty title bar of our
    // own keeps the window's frame (its shadow and the edges that resize it) without a bar.
    if (main_cfg.title_bar_style == TitleBarStyle::Overlay && main_cfg.decorations) {
      GtkWidget* no_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      GtkCssProvider* css = gtk_css_provider_new();
      gtk_css_provider_load_from_data(
          css, "* { min-height: 0; padding: 0; margin: 0; border: none; background: none; box-shadow: none; }", -1,
          nullptr);
      gtk_style_context_add_provider(gtk_widget_get_style_context(no_bar), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
      gtk_window_set_titlebar(GTK_WINDOW(window), no_bar);
    } else {
      gtk_window_set_decorated(GTK_WINDOW(window), main_cfg.decorations);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       return static_cast<Impl*>(self)->on_close_request();
                     }),
                     this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       {
                         std::lock_guard lk(impl->events_mutex);
                         impl->window_destroyed = true;
                       }
                       impl->view = nullptr;
                       impl->window = nullptr;
                       impl->exit_loop(0);  // the last window is gone
                     }),
                     this);
  }

  // The run-event handler sees every close request; the page may then keep the window open
  // and close it itself later. Without a page listener the window goes at once.
  gboolean on_close_request() {
    run_event(core::RunEventKind::WindowCloseRequested);
    if (!window_destroyed && page_listens(kCloseRequestedEvent)) {
      (void)emit(kCloseRequestedEvent, nullptr);
      return TRUE;
    }
    return FALSE;
  }
};

WebKitBackend::WebKitBackend(int argc, char** argv) : impl_(std::make_unique<Impl>()) {
  impl_->argc = argc;
  impl_->argv = argv;
#ifdef BRONTAL_AUTOMATION
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") impl_->automation = true;
#endif
  impl_->main_thread = std::this_thread::get_id();
}

WebKitBackend::~WebKitBackend() = default;

Result<void> WebKitBackend::emit(const std::string& event, const json& payload) { return impl_->emit(event, payload); }

Result<void> WebKitBackend::emit_ordered(const std::string& event, const ordered_json& payload) {
  return impl_->emit_text(event, payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

Result<void> WebKitBackend::open_url(const std::string& url) { return impl_->open_url(url); }

void WebKitBackend::post_main(std::function<void()> fn) { impl_->post(std::move(fn)); }

void WebKitBackend::request_exit(int code) {
  impl_->post([impl = impl_.get(), code] { impl->exit_loop(code); });
}

void WebKitBackend::restart() {
  impl_->post([impl = impl_.get()] {
    impl->restart_requested = true;
    impl->exit_loop(0);
  });
}

namespace {

using PickedFolder = std::optional<std::filesystem::path>;
using ChooserSender = Oneshot<Result<PickedFolder>>::Sender;

void on_folder_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserSender> tx(static_cast<ChooserSender*>(data));
  PickedFolder picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      // A folder path ends in "/", as system folder choosers give it; the caller trims the
      // answer, and a folder name's own trailing blanks must survive that.
      std::string text(name);
      g_free(name);
      if (!text.ends_with('/')) text += '/';
      picked = std::filesystem::path(text);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  tx->send(Result<PickedFolder>(std::move(picked)));
}

}  // namespace

// The system's folder chooser: a dialog over the window, run on the main thread, answered to
// the waiting task when the user picks or cancels.
AsyncResult<std::optional<std::filesystem::path>> choose_folder_with_dialog(WebKitBackend::Impl* d) {
  auto [tx, rx] = Oneshot<Result<PickedFolder>>::make(co_await asio::this_coro::executor);
  auto* sender = new ChooserSender(std::move(tx));
  d->post([d, sender] {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        "选择技能目录", d->window ? GTK_WINDOW(d->window) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        "取消", GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
    // Opens at home rather than on the recent-files list, where no folder can be chosen; Enter
    // in the location field chooses the folder typed there.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_chooser_response), sender);
    gtk_widget_show(dialog);
  });
  auto answer = co_await rx.recv();
  if (!answer) co_return fail("folder chooser closed");
  co_return std::move(*answer);
}

int WebKitBackend::run(const ApplicationContext& context, core::RunHooks hooks) {
  auto& d = *impl_;
  d.main_thread = std::this_thread::get_id();
  d.context = context;
  d.hooks = std::move(hooks);
  d.policy = CommandPolicy(d.context, "main");
  d.scope = AssetScope::from_patterns(d.context.asset_scope, d.context.identifier);
  d.updater = std::make_unique<updater::UpdaterPlugin>(
      updater::updater_settings(d.context), [impl = &d](const std::string& event, const ordered_json& payload) {
        (void)impl->emit_text(event, payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
      });

  g_set_prgname(d.context.product_name.c_str());
  g_set_application_name(d.context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    // Without a display the application cannot be built: that ends the process as a panic does.
    spdlog::error("[Shell] cannot open a display");
    report_panic("main", "error building app");
    return 101;
  }
  // JavaScriptCore starts a thread before main() that blocks no signal, so a stop signal may
  // land there instead of in the core's signal watcher; catching it here as well makes every
  // SIGINT, SIGTERM or SIGHUP an exit request with its clean-up.
  for (int signo : {SIGINT, SIGTERM, SIGHUP})
    g_unix_signal_add(
        signo,
        +[](gpointer self) -> gboolean {
          static_cast<Impl*>(self)->exit_loop(0);
          return G_SOURCE_CONTINUE;
        },
        &d);
  d.build_window();
  platform::set_folder_chooser([impl = &d] { return choose_folder_with_dialog(impl); });
  if (d.hooks.setup) d.hooks.setup();
  if (!d.automation) {
    const std::string page = d.context.windows.empty() ? "index.html" : d.context.windows.front().url;
    webkit_web_view_load_uri(d.view, (std::string(kAppOrigin) + "/" + page).c_str());
  }
  gtk_widget_show_all(d.window);
  gtk_window_present(GTK_WINDOW(d.window));
  gtk_main();
  if (d.window) {
    gtk_widget_destroy(d.window);
    d.window = nullptr;
  }
  d.updater.reset();
  if (d.restart_requested) {
    // The program installed at start, which an update may have replaced, with the same
    // arguments; this process then ends the normal way.
    std::vector<std::string> args(d.argv, d.argv + d.argc);
    if (auto started = updater::start_program(updater::startup_executable(), args); !started)
      spdlog::error("[Shell] restart failed: {}", started.error());
  }
  return d.exit_code;
}

}  // namespace brontal::shell
