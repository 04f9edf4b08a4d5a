#include "shell/webkit/dialogs.hpp"

#include <memory>
#include <string>

#include "common/async_sync.hpp"
#include "shell/webkit/gobject.hpp"

namespace brontal::shell {

namespace {

using PickedFolder = std::optional<std::filesystem::path>;
using ChooserSender = Oneshot<Result<PickedFolder>>::Sender;

void on_folder_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserSender> tx(static_cast<ChooserSender*>(data));
  PickedFolder picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gtk::String name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))}) {
      // A folder path ends in "/", as system folder choosers give it; the caller trims the
      // answer, and a folder name's own trailing blanks must survive that.
      std::string text(name.get());
      if (!text.ends_with('/')) text += '/';
      picked = std::filesystem::path(text);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  tx->send(Result<PickedFolder>(std::move(picked)));
}

}  // namespace

AsyncResult<std::optional<std::filesystem::path>> choose_folder_with_dialog(
    std::function<void(std::function<void()>)> post, std::function<GtkWindow*()> parent) {
  auto [tx, rx] = Oneshot<Result<PickedFolder>>::make(co_await asio::this_coro::executor);
  // Shared until the dialog shows: a job the loop never runs drops it, and the waiting task
  // then reads a closed chooser instead of waiting for ever.
  auto sender = std::make_shared<ChooserSender>(std::move(tx));
  post([sender, parent = std::move(parent)] {
    GtkWidget* dialog = gtk_file_chooser_dialog_new("选择技能目录", parent(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                    "取消", GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
    // Opens at home rather than on the recent-files list, where no folder can be chosen; Enter
    // in the location field chooses the folder typed there.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // The dialog's answer owns the sender from here on.
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_chooser_response),
                     new ChooserSender(std::move(*sender)));
    gtk_widget_show(dialog);
  });
  auto answer = co_await rx.recv();
  if (!answer) co_return fail("folder chooser closed");
  co_return std::move(*answer);
}

}  // namespace brontal::shell
