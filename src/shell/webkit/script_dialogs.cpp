/*
 * Answers WebKit's script-dialog signal with GTK message dialogs. The signal handler builds and
 * shows one and returns at once; the response handler later hands the answer to the page's dialog,
 * closes it so that the script goes on, and destroys the GTK one.
 */
#include "shell/webkit/script_dialogs.hpp"

#include <memory>
#include <utility>

namespace brontal::shell {

namespace {

// Lives as long as the signal connection, whose destroy notify deletes it.
struct DialogSettings {
  std::string title;
  std::function<GtkWindow*()> parent;
};

// The page's dialog stays referenced until ours is answered.
void on_response(GtkDialog* shown, gint response, gpointer data) {
  auto* page_dialog = static_cast<WebKitScriptDialog*>(data);
  // Only a confirm carries a result. Dismissing the dialog with Escape or its close button gives
  // another response than OK, so it counts as a refusal.
  if (webkit_script_dialog_get_dialog_type(page_dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(page_dialog, response == GTK_RESPONSE_OK);
  webkit_script_dialog_close(page_dialog);
  webkit_script_dialog_unref(page_dialog);
  gtk_widget_destroy(GTK_WIDGET(shown));
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* page_dialog, gpointer data) {
  const auto& settings = *static_cast<const DialogSettings*>(data);
  auto type = webkit_script_dialog_get_dialog_type(page_dialog);
  // FALSE leaves the other kinds to WebKit's default handler.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  // The page's text goes in as an argument, never as the format.
  GtkWidget* shown = gtk_message_dialog_new(settings.parent(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                            webkit_script_dialog_get_message(page_dialog));
  gtk_window_set_title(GTK_WINDOW(shown), settings.title.c_str());
  if (confirm) gtk_dialog_add_button(GTK_DIALOG(shown), kDialogCancel, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(shown), kDialogOk, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(shown), GTK_RESPONSE_OK);
  // Answered asynchronously: the window's loop keeps running while the page waits.
  webkit_script_dialog_ref(page_dialog);
  g_signal_connect(shown, "response", G_CALLBACK(on_response), page_dialog);
  gtk_widget_show(shown);
  return TRUE;
}

}  // namespace

void show_script_dialogs_as_app_dialogs(WebKitWebView* view, std::string title, std::function<GtkWindow*()> parent) {
  auto* settings = new DialogSettings{std::move(title), std::move(parent)};
  g_signal_connect_data(view, "script-dialog", G_CALLBACK(on_script_dialog), settings,
                        +[](gpointer data, GClosure*) { delete static_cast<DialogSettings*>(data); }, GConnectFlags(0));
}

}  // namespace brontal::shell
