#include "shell/window.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace brontal::shell {
namespace {

class FakeWindow : public Window {
 public:
  bool open_ = true;
  bool can_drag = true;
  std::vector<std::string> done;

  bool is_open() const override { return open_; }
  Result<void> start_dragging() override {
    if (!can_drag) return fail("no mouse press to start dragging from");
    done.push_back("drag");
    return {};
  }
  void minimize() override { done.push_back("minimize"); }
  void maximize() override { done.push_back("maximize"); }
  void toggle_maximize() override { done.push_back("toggle"); }
  void set_title(const std::string& title) override { done.push_back("title " + title); }
  void close() override { done.push_back("close"); }
  void destroy() override { done.push_back("destroy"); }
  void exit(int code) override { done.push_back("exit " + std::to_string(code)); }
  void restart() override { done.push_back("restart"); }
  Result<void> open(const std::string& target) override {
    done.push_back("open " + target);
    return {};
  }
};

struct Got {
  bool ok = false;
  ordered_json value;
};

// Empty means the command was not taken. The callback writes to a local variable, so the answer
// has to arrive before window_command returns; a command that is taken but silent by then is
// reported as a test failure.
std::optional<Got> call(Window& w, const std::string& name, const json& args) {
  std::optional<Got> got;
  bool taken = window_command(w, name, args, [&](bool ok, ordered_json v) { got = Got{ok, std::move(v)}; });
  if (taken && !got) ADD_FAILURE() << name << " taken but not answered";
  return taken ? got : std::nullopt;
}

TEST(WindowCommands, EachCommandAnswersAndActsOnTheWindow) {
  test::TempHome home;
  auto item = home.path() / "folder" / "report.txt";
  std::filesystem::create_directories(item.parent_path());
  std::ofstream(item) << "x";
  struct Case {
    std::string name;
    json args;
    bool ok;
    ordered_json value;
    std::string done;  // what the window was asked to do; empty: nothing
  } cases[] = {
      {"plugin:window|minimize", json::object(), true, nullptr, "minimize"},
      {"plugin:window|maximize", json::object(), true, nullptr, "maximize"},
      {"plugin:window|toggle_maximize", json::object(), true, nullptr, "toggle"},
      {"plugin:window|start_dragging", json::object(), true, nullptr, "drag"},
      {"plugin:window|set_title", {{"title", "标题"}}, true, nullptr, "title 标题"},
      {"plugin:window|set_title", {{"titel", "x"}}, false,
       "invalid args `title` for command `set_title`: missing field `title`", ""},
      {"plugin:window|set_title", {{"title", 5}}, false,
       "invalid args `title` for command `set_title`: invalid type: integer `5`, expected a string", ""},
      {"plugin:window|close", json::object(), true, nullptr, "close"},
      {"plugin:window|destroy", json::object(), true, nullptr, "destroy"},
      {"plugin:window|set_size", json::object(), false, "plugin:window|set_size is not supported", ""},
      {"plugin:opener|open_url", {{"url", "https://example.com/a?b=c"}}, true, nullptr, "open https://example.com/a?b=c"},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, false, "Not allowed to open url file:///etc/passwd", ""},
      {"plugin:opener|open_url", json::object(), false, "invalid args `url` for command `open_url`: missing field `url`", ""},
      {"plugin:opener|reveal_item_in_dir", {{"path", item.string()}}, true, nullptr,
       "open " + item.parent_path().string()},
      {"plugin:opener|reveal_item_in_dir", {{"path", (home.path() / "missing").string()}}, false,
       "path does not exist: " + (home.path() / "missing").string(), ""},
      {"plugin:opener|reveal_item_in_dir", {{"path", "relative/x"}}, false,
       "invalid args `path` for command `reveal_item_in_dir`: expected an absolute path", ""},
      {"plugin:process|exit", {{"code", 3}}, true, nullptr, "exit 3"},
      {"plugin:process|exit", {{"code", "3"}}, true, nullptr, "exit 0"},
      {"plugin:process|restart", json::object(), true, nullptr, "restart"},
  };
  for (const auto& c : cases) {
    FakeWindow w;
    auto got = call(w, c.name, c.args);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->ok, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(got->value, c.value) << c.name << " " << c.args;
    EXPECT_EQ(w.done, c.done.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.done})
        << c.name << " " << c.args;
  }
}

TEST(WindowCommands, AGoneWindowOrAMissingPressIsAnErrorAndOtherNamesAreNotTaken) {
  FakeWindow w;
  w.can_drag = false;
  EXPECT_EQ(call(w, "plugin:window|start_dragging", json::object())->value, "no mouse press to start dragging from");
  w.open_ = false;
  // set_title is sent without a title, yet the expected error is the closed window and not the
  // missing argument, so the window check has to come first.
  for (const char* name : {"plugin:window|minimize", "plugin:window|close", "plugin:window|set_title"})
    EXPECT_EQ(call(w, name, json::object())->value, "window not found") << name;
  // The opener and the process do not need the window.
  EXPECT_TRUE(call(w, "plugin:process|exit", json::object())->ok);
  // One entry only: the refused drag and the commands sent to the closed window left no trace, and
  // exit without a code used 0.
  EXPECT_EQ(w.done, std::vector<std::string>{"exit 0"});
  // Sharing a prefix is not enough: open_path is an opener command by name and is still left for
  // someone else to handle.
  for (const char* name : {"plugin:event|listen", "plugin:updater|check", "plugin:opener|open_path", "get_device_serial"})
    EXPECT_FALSE(call(w, name, json::object())) << name;
}

}  // namespace
}  // namespace brontal::shell
