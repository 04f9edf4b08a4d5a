#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <sys/stat.h>

#include "common/fs.hpp"
#include "security/exec_approvals.hpp"
#include "support/fifo_in_place.hpp"
#include "support/temp_home.hpp"

namespace brontal::security {
namespace {

// The files in the folder other than the document itself.
std::vector<std::string> others_in(const fs::path& dir) {
  // Directory order is unspecified, so callers compare at most one name. The folder must exist, or
  // the iterator throws.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "exec-approvals.json") out.push_back(e.path().filename().string());
  return out;
}

TEST(ExecApprovalsSave, DocumentsAsTheyAreRewritten) {
  SecurityExecSettings exec;
  exec.security = ExecSecurity::Deny;
  exec.ask = ExecAsk::Always;
  exec.ask_fallback = ExecAskFallback::Full;
  exec.auto_allow_skills = false;
  const json defaults = json::parse(R"({"ask":"always","askFallback":"full","autoAllowSkills":false,"security":"deny"})");

  enum class Start { NoFile, Text, Folder, Fifo, DataDirIsAFile };
  struct Case {
    const char* name;
    Start start;
    const char* text;
    // "$SOCK": the default socket path; "$NEW": a newly made token.
    const char* expected;
    bool set_aside;
    const char* error;  // what the load answers instead
  } cases[] = {
      {"no file", Start::NoFile, nullptr, R"({"agents":{},"socket":{"path":"$SOCK","token":"$NEW"},"version":1})", false,
       nullptr},
      {"not JSON", Start::Text, "{\"agents\":{\"main\":1},", R"({"agents":{},"socket":{"path":"$SOCK","token":"$NEW"},"version":1})",
       true, nullptr},
      {"top-level array", Start::Text, "[1,2]", R"({"agents":{},"socket":{"path":"$SOCK","token":"$NEW"},"version":1})",
       false, nullptr},
      {"version 2, padded path and token, other keys", Start::Text,
       R"({"version":2,"agents":{"main":{"allowlist":[]}},"other":true,
           "socket":{"path":" /run/x.sock ","token":"\tabc\n","mode":"unix"},"defaults":{"security":"full","extra":1}})",
       R"({"agents":{"main":{"allowlist":[]}},"defaults":{"extra":1},"other":true,
           "socket":{"mode":"unix","path":"/run/x.sock","token":"abc"},"version":1})",
       false, nullptr},
      {"agents null, defaults a string, blank socket", Start::Text,
       R"({"agents":null,"defaults":"deny","socket":{"path":"","token":"  "}})",
       R"({"agents":null,"socket":{"path":"$SOCK","token":"$NEW"},"version":1})", false, nullptr},
      {"socket a string", Start::Text, R"({"socket":"x","agents":{}})",
       R"({"agents":{},"socket":{"path":"$SOCK","token":"$NEW"},"version":1})", false, nullptr},
      {"a folder in place of the file", Start::Folder, nullptr, nullptr, false, "Is a directory"},
      {"a FIFO in place of the file", Start::Fifo, nullptr, nullptr, false, kNotARegularFile},
      {"data directory is a file", Start::DataDirIsAFile, nullptr, nullptr, false, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const fs::path dir = home.data_dir();
    const fs::path path = dir / "exec-approvals.json";
    if (c.start == Start::DataDirIsAFile) {
      ASSERT_TRUE(write_file_atomic(dir, "x"));
    } else if (c.start != Start::NoFile && c.start != Start::Fifo) {
      fs::create_directories(dir);
      if (c.start == Start::Folder) fs::create_directory(path);
      else ASSERT_TRUE(write_file_atomic(path, c.text, 0644));
    }

    auto doc = c.start == Start::Fifo ? test::FifoInPlace(path).call([] { return load_exec_approvals_document(); })
                                      : load_exec_approvals_document();
    if (c.error) {
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error(), "failed to read " + path.string() + ": " + c.error);
      continue;
    }
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_TRUE(save_exec_approvals(std::move(*doc), exec));

    auto text = read_file(path);
    ASSERT_TRUE(text);
    auto written = parse_json(*text);
    ASSERT_TRUE(written) << *text;
    EXPECT_EQ(*text, to_pretty_text(*written) + "\n");  // sorted keys, two spaces, one final LF
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    json expected = json::parse(c.expected);
    expected["defaults"].update(defaults);
    if (expected["socket"]["path"] == "$SOCK") expected["socket"]["path"] = (dir / "exec-approvals.sock").string();
    if (expected["socket"]["token"] == "$NEW") {
      std::string token = written->at("socket").value("token", "");
      EXPECT_TRUE(std::regex_match(token, std::regex("^[0-9a-f]{64}$"))) << token;
      expected["socket"]["token"] = token;
    }
    EXPECT_EQ(*written, expected);

    auto others = others_in(dir);
    if (c.set_aside) {
      ASSERT_EQ(others.size(), 1u);
      EXPECT_TRUE(std::regex_match(others[0], std::regex(R"(exec-approvals\.json\.corrupt-\d{8}T\d{6}Z)"))) << others[0];
      EXPECT_EQ(read_file(dir / others[0]).value_or(""), c.text);
    } else {
      EXPECT_TRUE(others.empty()) << others.at(0);  // no temporary file left behind
    }
  }
}

// Unparsable files saved within one second each keep a copy of their own.
TEST(ExecApprovalsSave, EveryUnparsableFileKeepsItsOwnCopy) {
  test::TempHome home;
  fs::create_directories(home.data_dir());
  const std::multiset<std::string> texts{"{first", "{second", "{third"};
  for (const auto& text : texts) {
    ASSERT_TRUE(write_file_atomic(exec_approvals_path(), text));
    auto doc = load_exec_approvals_document();
    ASSERT_TRUE(doc && doc->unparsable);
    ASSERT_TRUE(save_exec_approvals(std::move(*doc), SecurityExecSettings{}));
  }
  std::multiset<std::string> kept;
  for (const auto& p : test::paths_starting_with(home.data_dir(), "exec-approvals.json.corrupt-"))
    kept.insert(read_file(p).value_or(""));
  EXPECT_EQ(kept, texts);
}

TEST(ExecApprovalsSave, TokensDifferAndStayAcrossSaves) {
  test::TempHome home;
  SecurityExecSettings exec;
  ASSERT_TRUE(save_exec_approvals(*load_exec_approvals_document(), exec));
  const json first = *parse_json(*read_file(exec_approvals_path()));
  // Changing one setting between the saves shows that defaults are rewritten while the socket
  // entry stays as first made.
  exec.security = ExecSecurity::Full;
  ASSERT_TRUE(save_exec_approvals(*load_exec_approvals_document(), exec));
  const json second = *parse_json(*read_file(exec_approvals_path()));
  EXPECT_EQ(second["socket"], first["socket"]);
  EXPECT_EQ(second["defaults"]["security"], "full");

  // The second home moves the data directory, so this load finds no file and a new token is made.
  // Were the first file still in use, its token would have been kept.
  test::TempHome other;
  ASSERT_TRUE(save_exec_approvals(*load_exec_approvals_document(), exec));
  EXPECT_NE((*parse_json(*read_file(exec_approvals_path())))["socket"]["token"], first["socket"]["token"]);
}

TEST(WriteJsonFile, FailureTexts) {
  test::TempHome home;
  // One path has a plain file as a parent, so making the folder fails; the other is itself a
  // folder, so the write fails.
  const fs::path blocker = home.path() / "plain-file";
  ASSERT_TRUE(write_file_atomic(blocker, "x"));
  fs::create_directories(home.path() / "folder" / "taken");
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {blocker / "sub" / "x.json", "failed to create " + (blocker / "sub").string() + ": Not a directory"},
      {home.path() / "folder" / "taken", "failed to write " + (home.path() / "folder" / "taken").string() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    auto w = write_json_file(c.path, json::object());
    ASSERT_FALSE(w) << c.path;
    EXPECT_EQ(w.error(), c.error);
  }
  // The failed write must not leave a temporary file beside its target.
  EXPECT_EQ(others_in(home.path() / "folder"), std::vector<std::string>{"taken"});

  // Parent folders are made on the way.
  ASSERT_TRUE(write_json_file(home.path() / "new" / "deep" / "x.json", json{{"b", 1}, {"a", {{"d", 2}, {"c", 3}}}}));
  // The keys went in as b, a and d, c; they come out sorted at both levels.
  EXPECT_EQ(read_file(home.path() / "new" / "deep" / "x.json").value_or(""),
            "{\n  \"a\": {\n    \"c\": 3,\n    \"d\": 2\n  },\n  \"b\": 1\n}\n");
}

}  // namespace
}  // namespace brontal::security
