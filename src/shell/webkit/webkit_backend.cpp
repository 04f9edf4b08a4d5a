/*
 * Runs the application's window, a GTK toplevel around one WebKit view, from toolkit start-up to
 * the process's exit code. Page messages pass through the router to the command handlers and come
 * back as JSON text, while events travel to the page in batches. Work for GTK and WebKit is
 * brought to the main thread with post. Window closes, stop signals and exit commands end in
 * exit_loop, which stops gtk_main so that run can tear down and, if asked, start the program
 * again. The context, hooks and asset scope must be filled in before the router and the view are
 * built from them.
 */
#include "shell/webkit/webkit_backend.hpp"

#include <csignal>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "common/uuid.hpp"
#include "core/paths.hpp"
#include "platform/folder_chooser.hpp"
#include "shell/app_config.hpp"
#include "shell/asset_scope.hpp"
#include "shell/capability.hpp"
#include "shell/events.hpp"
#include "shell/ipc.hpp"
#include "shell/opener.hpp"
#include "shell/test_options.hpp"
#include "shell/updater/plugin.hpp"
#include "shell/updater/relaunch.hpp"
#include "shell/updater/version.hpp"
#include "shell/webkit/dialogs.hpp"
#include "shell/webkit/gobject.hpp"
#include "shell/webkit/page_language.hpp"
#include "shell/webkit/schemes.hpp"
#include "shell/webkit/script_dialogs.hpp"
#include "shell/window.hpp"
#include "shell/window_close.hpp"

namespace brontal::shell {

extern const char* const kBridgeScript;

namespace {

const std::string kAppOriginText(kAppOrigin);

// Success and failure share one envelope and differ in the second key: true with 5 gives
// {"ok":true,"value":5}, false with "denied" gives {"ok":false,"error":"denied"}.
std::string reply_text(bool ok, const ordered_json& value) {
  ordered_json r = ordered_json::object();
  r["ok"] = ok;
  r[ok ? "value" : "error"] = value;
  return to_compact_text(r);
}

// The bundle's PNG icons for the window; GTK picks the size each place needs.
GList* load_icons(const std::vector<std::string>& icons) {
  GList* list = nullptr;
  auto dir = core::resource_dir();
  for (const auto& icon : icons) {
    if (!icon.ends_with(".png")) continue;
    GError* raw = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file((dir / icon).c_str(), &raw);
    gtk::Error error(raw);
    if (!pixbuf) {
      spdlog::warn("[Shell] window icon {} not loaded: {}", icon, error ? error->message : "unknown error");
      continue;
    }
    list = g_list_append(list, pixbuf);
  }
  return list;
}

// The bridge script with this launch's secret in place of its marker.
std::string bridge_script(const std::string& secret) {
  constexpr std::string_view marker = "__BRONTAL_BRIDGE_SECRET__";
  std::string script = kBridgeScript;
  // Replaces the first occurrence only; a script without the marker is returned unchanged.
  if (auto at = script.find(marker); at != std::string::npos) script.replace(at, marker.size(), secret);
  return script;
}

#ifdef BRONTAL_AUTOMATION
// What the automation session reports of the program: its name and version.
gtk::AppInfo application_info(const std::string& version) {
  auto info = gtk::AppInfo::adopt(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "brontal");
  // A version that does not parse falls back to a default SemVer, so the session still gets its
  // application info.
  auto v = updater::parse_semver(version).value_or(updater::SemVer{});
  webkit_application_info_set_version(info.get(), v.major, v.minor, v.patch);
  return info;
}
#endif

}  // namespace

// The state behind the backend. Signal handlers, posted functions and the event hub hold its bare
// address, so it must stay in place and outlive the loop; the backend's unique_ptr gives it that
// fixed address.
struct WebKitBackend::Impl final : Window {
  int argc = 0;
  char** argv = nullptr;
  bool automation = false;

  ApplicationContext context;
  core::RunHooks hooks;
  // Drawn anew at every launch; only the bridge script in the top frame carries it.
  const std::string bridge_secret = random_hex(32);
  std::unique_ptr<updater::UpdaterPlugin> updater;
  AssetScope scope;
  // Empty until run has the context and hooks that build_router reads.
  std::optional<IpcRouter> router;
  std::thread::id main_thread;
  // The hub may ask for a flush from whichever thread emitted, so the flush is posted rather than
  // called directly.
  EventHub events{[this] { post([this] { flush(); }); }};
  WindowClose window_close{&Impl::post};

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool window_destroyed = false;
  bool exiting = false;
  bool restart_requested = false;
  // What run returns; set by the first exit_loop call.
  int exit_code = 0;

  // Last button press on the page, for starting a window move.
  struct Press {
    bool valid = false;
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press;

  // Keeps what gtk_window_begin_move_drag will ask for. The page's drag command arrives as a
  // message, after the GDK event itself is gone.
  void remember_press(const GdkEventButton* e) {
    last_press.valid = true;
    last_press.button = e->button;
    last_press.x_root = static_cast<gint>(e->x_root);
    last_press.y_root = static_cast<gint>(e->y_root);
    last_press.time = e->time;
  }

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  // Queues `fn` for the main loop and may be called from other threads. It runs on a later turn of
  // the loop even when the caller is already on the main thread. The function is boxed on the heap
  // because GLib carries a single pointer; the destroy notify frees the box once the source is
  // removed, after its one run.
  static void post(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  // ---- events: one script evaluation carries every event queued since the last one -------

  void flush() {
    // Once the window is destroyed `view` is null, and a flush still queued at that moment ends
    // here.
    auto batch = events.take_batch();
    if (!batch || !view) return;
    GVariantDict d;
    g_variant_dict_init(&d, nullptr);
    // The batch travels as the argument `b`, not as part of the script's source, so quotes or line
    // breaks in a payload need no escaping.
    g_variant_dict_insert(&d, "b", "s", batch->c_str());
    webkit_web_view_call_async_javascript_function(
        view, "window.__native && window.__native.__deliver(b);", -1, g_variant_dict_end(&d), nullptr, nullptr,
        nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer self) {
          GError* raw = nullptr;
          auto value = gtk::Object<JSCValue>::adopt(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &raw));
          gtk::Error error(raw);
          if (error) spdlog::warn("[Shell] event delivery failed: {}", error->message);
          // Reported after a failed evaluation as well, so one error does not leave the hub
          // waiting for this batch.
          static_cast<Impl*>(self)->events.delivered();
        },
        this);
  }

  // ---- run events --------------------------------------------------------------------------

  void run_event(core::RunEventKind kind) {
    if (hooks.on_run_event)
      hooks.on_run_event(core::RunEvent{kind, kind == core::RunEventKind::WindowCloseRequested ? "main" : ""});
  }

  // Only the first call counts. After exit(3), destroying the window calls this again with 0, but
  // `exiting` is already set and run still returns 3. The flag is set before the handlers run, so
  // a handler that leads back here cannot announce the exit twice.
  void exit_loop(int code) {
    if (exiting) return;
    exiting = true;
    exit_code = code;
    run_event(core::RunEventKind::ExitRequested);
    run_event(core::RunEventKind::Exit);
    gtk_main_quit();
  }

  // A page that listens decides: it may keep the window open and close it itself later.
  // Without a page listener the close goes ahead at once.
  gboolean on_close_request() {
    if (!window_destroyed && events.listens(kCloseRequestedEvent)) {
      (void)events.emit(kCloseRequestedEvent, nullptr);
      return TRUE;
    }
    close_after_cleanup();
    return TRUE;
  }

  // The run-event handler sees the close that goes ahead, beside the loop; then the window goes.
  void close_after_cleanup() {
    window_close.proceed([this] { run_event(core::RunEventKind::WindowCloseRequested); }, [this] {
      // Checked again at this point because the window may have gone by another way while the
      // handler ran.
      if (is_open()) gtk_widget_destroy(window);
    });
  }

  // ---- the window as the page's commands see it (main thread) -------------------------------

  bool is_open() const override { return window && !window_destroyed; }
  // Each recorded press starts at most one move: the record is cleared after use, so a second call
  // without a new press fails.
  Result<void> start_dragging() override {
    if (!last_press.valid) return fail("no mouse press to start dragging from");
    gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(last_press.button), last_press.x_root,
                               last_press.y_root, last_press.time);
    last_press.valid = false;
    return {};
  }
  void minimize() override { gtk_window_iconify(GTK_WINDOW(window)); }
  void maximize() override { gtk_window_maximize(GTK_WINDOW(window)); }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(GTK_WINDOW(window))) gtk_window_unmaximize(GTK_WINDOW(window));
    else gtk_window_maximize(GTK_WINDOW(window));
  }
  void set_title(const std::string& title) override { gtk_window_set_title(GTK_WINDOW(window), title.c_str()); }
  // Goes through delete-event, so a page that listens for close requests is asked first. The
  // window is tested when the posted function runs, since it may be gone by then.
  void close() override {
    post([this] {
      if (is_open()) gtk_window_close(GTK_WINDOW(window));
    });
  }
  // Unlike close, this does not ask the page; the run-event handler still sees the close before
  // the window goes.
  void destroy() override {
    post([this] {
      if (is_open()) close_after_cleanup();
    });
  }
  // Posted, so an exit asked for during setup waits until gtk_main runs; gtk_main_quit needs a
  // running loop to stop.
  void exit(int code) override {
    post([this, code] { exit_loop(code); });
  }
  void restart() override {
    // The flag is only read in run after the loop has ended, so the new program starts after this
    // one's window is gone.
    post([this] {
      restart_requested = true;
      exit_loop(0);
    });
  }
  Result<void> open(const std::string& target) override { return open_with_system(target); }

  // ---- the bridge --------------------------------------------------------------------------

#ifdef BRONTAL_AUTOMATION
  // Test-only commands, present only in automation builds started with --automation.
  bool automation_command(const std::string& name, const json& args, const core::Reply& reply) {
    if (name == "plugin:automation|emit_burst") {
      const json* e = find_member(args, "event");
      const json* n = find_member(args, "count");
      std::string event = e && e->is_string() ? e->get<std::string>() : "burst";
      int count = n && n->is_number_integer() ? n->get<int>() : 0;
      // Emits from a pool thread to exercise the path from outside the main thread. The reply
      // below does not wait for it, so events may still be coming after the page has its answer. A
      // count of 3 sends seq 0, 1 and 2.
      asio::post(Runtime::current().blocking_pool(), [this, event, count] {
        for (int i = 0; i < count; ++i) {
          ordered_json payload = ordered_json::object();
          payload["seq"] = i;
          (void)events.emit(event, payload);
        }
      });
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

  // Command handlers return true when they have taken a call and false when the name is not
  // theirs. This must follow the storing of context and hooks, because the policy is built from
  // the first and the application's own invoke is taken from the second.
  void build_router() {
    router.emplace(IpcRouter::for_page(CommandPolicy(context, "main"), bridge_secret));
#ifdef BRONTAL_AUTOMATION
    if (automation)
      router->add_unchecked([this](const std::string& name, const json& args, const core::Reply& reply) {
        return automation_command(name, args, reply);
      });
#endif
    router->add([this](const std::string& name, const json& args, const core::Reply& reply) {
      return event_command(events, name, args, reply);
    });
    router->add([this](const std::string& name, const json& args, const core::Reply& reply) {
      return window_command(*this, name, args, reply);
    });
    router->add([this](const std::string& name, const json& args, const core::Reply& reply) {
      // Without an updater the call counts as not handled here.
      return updater && updater->handle(name, args, reply);
    });
    router->set_invoke(hooks.invoke);
  }

  // The bridge sends JSON text it made itself.
  static Result<PageMessage> read_message(JSCValue* msg) {
    // Tested before converting, because jsc_value_to_string would turn an object into text too,
    // running the page's toString to do it.
    if (!jsc_value_is_string(msg)) return fail("message not allowed from this frame: it is not the bridge's text");
    gtk::String text{jsc_value_to_string(msg)};
    // A failed conversion gives a null pointer; the parser then gets an empty view.
    return parse_page_message(text ? std::string_view(text.get()) : std::string_view());
  }

  // Each page call is answered once, on the main thread, whichever thread answers it, and only
  // after the events queued before its answer.
  void on_message(JSCValue* msg, WebKitScriptMessageReply* raw_reply) {
    // The answer may come long after this signal handler has returned, so the reply and the script
    // context are kept alive by references held in the callbacks.
    auto rep = gtk::ScriptReply::retain(raw_reply);
    auto jctx = gtk::Object<JSCContext>::retain(jsc_value_get_context(msg));
    IpcCall call;
    call.reply = core::respond_once([this, rep, jctx](bool ok, ordered_json value) {
      // The text is made at once, on the answering thread; only the JavaScript value, which
      // belongs to the page's context, is left for `deliver` on the main thread.
      events.answer([this, rep, jctx, text = reply_text(ok, value)] {
        auto deliver = [rep, jctx, text] {
          auto v = gtk::Object<JSCValue>::adopt(jsc_value_new_string(jctx.get(), text.c_str()));
          webkit_script_message_reply_return_value(rep.get(), v.get());
        };
        if (on_main()) deliver();
        else post(std::move(deliver));
      });
    });

    auto m = read_message(msg);
    if (!m) {
      // A refused message is still answered, so the page's promise settles instead of hanging.
      spdlog::warn("[Shell] refused a message that is not the bridge's: {}", m.error());
      return call.reply(false, m.error());
    }
    call.name = std::move(m->cmd);
    call.args = std::move(m->args);
    call.secret = std::move(m->secret);
    call.window_label = "main";
    // The address comes from the view, not from the message, so the router judges the call by what
    // the window shows now.
    if (const char* uri = view ? webkit_web_view_get_uri(view) : nullptr) call.page_uri = uri;
    router->handle(std::move(call));
  }

  // ---- navigation --------------------------------------------------------------------------

  // A navigation's policy does not tell the top frame from a subframe, so about:blank and
  // about:srcdoc pass it for the frames; when one replaces the top frame's document instead, the
  // window goes back to the app's page: the one it left, kept by the back-forward cache, when it
  // can, else the app's page anew.
  void on_committed() {
    // Listeners belong to the document that registered them. Were they kept, a close request would
    // wait for a page that has been replaced.
    events.reset();
    const char* uri = webkit_web_view_get_uri(view);
    if (is_app_origin(uri)) return;
    spdlog::warn("[Shell] navigation refused: {}", uri ? uri : "");
    WebKitBackForwardListItem* back = webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view));
    // From the app's page to about:blank, the back item is the app's page and the view returns to
    // it. If the item before is missing or foreign too, going back would not help, so the page is
    // loaded anew.
    if (back && is_app_origin(webkit_back_forward_list_item_get_uri(back))) {
      webkit_web_view_go_back(view);
      return;
    }
    load_app_page();
  }

  void load_app_page() {
    // Without a configured window the page is index.html, and the address becomes the app origin,
    // a slash and index.html.
    const std::string page = context.windows.empty() ? "index.html" : context.windows.front().url;
    webkit_web_view_load_uri(view, (kAppOriginText + "/" + page).c_str());
  }

  // Only the app's own origin may load in the window; links elsewhere go to the opener.
  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // FALSE leaves other decisions, such as those on responses, to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    std::string_view u = uri ? uri : "";
    bool app = is_app_origin(uri) || u == "about:blank" || u == "about:srcdoc";
    // Only navigation inside the window is let through. A link to an app page that asks for a new
    // window has `app` true but the other type, so it is ignored and logged below.
    if (app && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // The opener needs a user gesture as well as an allowed address, so a script that redirects by
    // itself does not start the system's browser.
    if (!app && webkit_navigation_action_is_user_gesture(nav) && opener_allows(u)) {
      auto r = shell::open_url(*this, std::string(u));
      if (!r) spdlog::warn("[Shell] {}", r.error());
    } else {
      spdlog::warn("[Shell] navigation refused: {}", u);
    }
    return TRUE;
  }

  // ---- start-up ----------------------------------------------------------------------------

  void build_view() {
    const WindowConfig main_cfg = context.windows.empty() ? WindowConfig{} : context.windows.front();
    WebKitWebContext* ctx = webkit_web_context_get_default();
    register_schemes(ctx, scope);
    set_page_language(ctx);

#ifdef BRONTAL_AUTOMATION
    if (automation) {
      webkit_web_context_set_automation_allowed(ctx, TRUE);
      g_signal_connect(ctx, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* s, gpointer self) {
                         auto* impl = static_cast<Impl*>(self);
                         auto info = application_info(impl->context.version);
                         webkit_automation_session_set_application_info(s, info.get());
                         g_signal_connect(s, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                            // The driver gets the window's existing view instead
                                            // of a new one. `view` is read when the signal fires,
                                            // not when it is connected. WebKit expects a view
                                            // handed over here to have been created as controlled
                                            // by automation, which the g_object_new call below
                                            // sees to.
                                            return static_cast<Impl*>(self)->view;
                                          }),
                                          self);
                       }),
                       this);
    }
#endif

    auto ucm = gtk::Object<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // The name must match the detail after "::" in the signal below, or messages would not reach
    // on_message.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm.get(), "__brontal", nullptr);
    g_signal_connect(ucm.get(), "script-message-with-reply-received::__brontal",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                       static_cast<Impl*>(self)->on_message(msg, reply);
                       // TRUE tells WebKit that the reply is taken care of, even if the value is
                       // returned later.
                       return TRUE;
                     }),
                     this);
    // Injected at document start, so the bridge is there before the page's own scripts run.
    auto script = gtk::UserScript::adopt(webkit_user_script_new(bridge_script(bridge_secret).c_str(),
                                                                WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                                nullptr));
    webkit_user_content_manager_add_script(ucm.get(), script.get());

    // These are construct-only properties: they cannot be set once the view exists.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm.get(),
                                        "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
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
                       // WebKit asks here for a view to hold a new window. The address may go to
                       // the opener under the same conditions as in decide_policy, and the null
                       // below refuses the window.
                       if (uri && opener_allows(uri) && webkit_navigation_action_is_user_gesture(nav))
                         (void)shell::open_url(*static_cast<Impl*>(self), uri);
                       return nullptr;  // no second window
                     }),
                     this);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       // Committed is the moment the new document replaces the old one and the
                       // view's address becomes its own; the other load stages are ignored.
                       if (e == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(self)->on_committed();
                     }),
                     this);
    // A crashed page can no longer answer a close request it listened for: forget its listeners,
    // so the window still closes, and load the page again.
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer self) {
                       spdlog::warn("[Shell] the page's process ended ({}), reloading",
                                    reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
                       static_cast<Impl*>(self)->events.reset();
                       // A process ended through WebKit's API was stopped on purpose, so the page
                       // is not reloaded.
                       if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(v);
                     }),
                     this);
    // window.close() and a driver ending its session: the window goes at once and the exit
    // run events clean up, before the closer's answer (a driver kills a program that lingers).
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       // Bypasses on_close_request. The window's destroy handler calls exit_loop,
                       // which sends the exit run events.
                       if (impl->is_open()) gtk_widget_destroy(impl->window);
                     }),
                     this);
    show_script_dialogs_as_app_dialogs(view, context.product_name,
                                       [this] { return window ? GTK_WINDOW(window) : nullptr; });
    g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                       // GDK also sends separate double- and triple-click events; only plain
                       // presses are recorded. FALSE lets the press go on to the page.
                       if (e->type == GDK_BUTTON_PRESS) static_cast<Impl*>(self)->remember_press(e);
                       return FALSE;
                     }),
                     this);
  }

  // The window takes ownership of the view when it is added, so `view` is a plain pointer that the
  // destroy handler clears.
  void build_window() {
    const WindowConfig main_cfg = context.windows.empty() ? WindowConfig{} : context.windows.front();
    build_view();
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), main_cfg.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), main_cfg.width, main_cfg.height);
    if (main_cfg.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), main_cfg.resizable ? TRUE : FALSE);
    if (GList* icons = load_icons(context.icons)) {
      gtk_window_set_icon_list(GTK_WINDOW(window), icons);
      // The window holds its own references to the icons, so the list and ours are released here.
      g_list_free_full(icons, g_object_unref);
    }
    // The page draws its own title bar and window buttons off macOS. An empty title bar of our
    // own keeps the window's frame (its shadow and the edges that resize it) without a bar.
    if (main_cfg.title_bar_style == TitleBarStyle::Overlay && main_cfg.decorations) {
      GtkWidget* no_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      auto css = gtk::Object<GtkCssProvider>::adopt(gtk_css_provider_new());
      gtk_css_provider_load_from_data(
          css.get(), "* { min-height: 0; padding: 0; margin: 0; border: none; background: none; box-shadow: none; }",
          -1, nullptr);
      gtk_style_context_add_provider(gtk_widget_get_style_context(no_bar), GTK_STYLE_PROVIDER(css.get()),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      // A custom title bar has to be set before the window is realized, which happens when run
      // shows it.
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
                       // The hub is closed and both pointers are cleared before exit_loop, so the
                       // exit handlers already find is_open() false and cannot reach the dying
                       // widgets through this object.
                       impl->events.close();
                       impl->window_destroyed = true;
                       impl->view = nullptr;
                       impl->window = nullptr;
                       impl->exit_loop(0);  // the last window is gone
                     }),
                     this);
  }
};

// Runs before GTK starts, which is why the message language is set here: run may only initialise
// the toolkit afterwards.
WebKitBackend::WebKitBackend(int argc, char** argv) : impl_(std::make_unique<Impl>()) {
  impl_->argc = argc;
  impl_->argv = argv;
#ifdef BRONTAL_AUTOMATION
  // The tests' options; whatever else is on the command line is the toolkit's.
  for (int i = 1; i < argc;) {
    if (std::string_view(argv[i]) == "--automation") impl_->automation = true;
    int taken = take_test_option(argc, argv, i);
    // Steps over what was consumed, and by at least one, so the loop ends: an option with its
    // value, 2 taken at index 1, continues at 3.
    i += taken ? taken : 1;
  }
#endif
  impl_->main_thread = std::this_thread::get_id();
  use_interface_message_language();
}

WebKitBackend::~WebKitBackend() = default;

Result<void> WebKitBackend::emit(const std::string& event, const ordered_json& payload) {
  return impl_->events.emit(event, payload);
}

Result<void> WebKitBackend::open_url(const std::string& url) { return shell::open_url(*impl_, url); }

void WebKitBackend::post_main(std::function<void()> fn) { Impl::post(std::move(fn)); }

void WebKitBackend::request_exit(int code) { impl_->exit(code); }

void WebKitBackend::restart() { impl_->restart(); }

// The thread that calls this becomes the main thread and stays here until the loop ends. The order
// below matters: state first, then the router, the toolkit, the window, the setup hook and last
// the page.
int WebKitBackend::run(const ApplicationContext& context, core::RunHooks hooks) {
  auto& d = *impl_;
  d.main_thread = std::this_thread::get_id();
  d.context = context;
  d.hooks = std::move(hooks);
  // The schemes registered in build_view keep a reference to this scope, so it is filled before
  // then.
  d.scope = AssetScope::from_patterns(d.context.asset_scope, d.context.identifier);
  d.updater = std::make_unique<updater::UpdaterPlugin>(
      updater::updater_settings(d.context),
      [impl = &d](const std::string& event, const ordered_json& payload) { (void)impl->events.emit(event, payload); });
  d.build_router();

  // Set before GTK initialises, since GDK derives the window class from the program name at that
  // point.
  g_set_prgname(d.context.product_name.c_str());
  g_set_application_name(d.context.product_name.c_str());
  // Unlike gtk_init, this returns FALSE without a display instead of ending the process, which
  // leaves room for the report and exit code 101.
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
          // Keeps the watcher installed. If it were removed, a second signal during clean-up would
          // meet the default action and kill the process; as it is, exit_loop ignores the repeat.
          return G_SOURCE_CONTINUE;
        },
        &d);
  d.build_window();
  platform::set_folder_chooser([impl = &d] {
    // The parent is looked up when a dialog needs it, so the chooser sees the window's current
    // state, or null once it is destroyed.
    return choose_folder_with_dialog(&Impl::post, [impl] { return impl->window ? GTK_WINDOW(impl->window) : nullptr; });
  });
  // The window exists but its page has not been loaded, so the setup hook finishes before the page
  // can send a command.
  if (d.hooks.setup) d.hooks.setup();
  // Under automation the driver does the navigating.
  if (!d.automation) d.load_app_page();
  gtk_widget_show_all(d.window);
  gtk_window_present(GTK_WINDOW(d.window));
  gtk_main();
  // A close handler works beside the loop and may outlast it, so this comes before the window and
  // the updater are torn down.
  d.window_close.wait();
  // The window is still there when the exit came from a signal or an exit or restart command.
  // Destroying it runs the destroy handler, whose exit_loop(0) returns at once and leaves
  // exit_code alone.
  if (d.window) {
    gtk_widget_destroy(d.window);
    d.window = nullptr;
  }
  // Its callback holds a bare pointer to the Impl, so it goes while the event hub is still there.
  d.updater.reset();
  if (d.restart_requested) {
    // The program installed at start, which an update may have replaced, with the same
    // arguments; this process then ends the normal way.
    std::vector<std::string> args(d.argv, d.argv + d.argc);
    // A failed start is only logged; the exit code stays what exit_loop recorded.
    if (auto started = updater::start_program(updater::startup_executable(), args); !started)
      spdlog::error("[Shell] restart failed: {}", started.error());
  }
  return d.exit_code;
}

}  // namespace brontal::shell
