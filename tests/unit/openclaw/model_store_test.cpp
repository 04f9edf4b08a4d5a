/*
 * Pins how the providers section of the product config is read, normalised and written, and how
 * the commands built on it behave. Reading takes object and array forms, but one malformed entry
 * makes the whole section read as empty. Writing uses the object form, puts key and address on
 * each custom model and leaves the file's other members in place. Most tests put raw text into the
 * file, call a reader or command, and then look at the returned state or at the stored JSON.
 */
#include "openclaw/model_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "common/fs.hpp"
#include "core/paths.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace brontal::openclaw {
namespace {

// The third group must start with 4, the version, and the fourth with 8, 9, a or b, the variant.
// Upper-case digits do not match.
bool is_uuid_v4(const std::string& s) {
  static const std::regex re("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(s, re);
}

// Gives 0 when stat fails, so a missing file fails a comparison with 0600. The mask drops the file
// type and keeps the permission and special bits.
mode_t file_mode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(create_dirs(core::product_data_dir())); }
  void put(const std::string& text) { ASSERT_TRUE(write_file_atomic(core::product_config_path(), text)); }
  void put_providers(const std::string& providers) { put("{\"providers\":" + providers + "}"); }
  // Both results are dereferenced unchecked, so the file must exist and hold valid JSON; the tests
  // call this after a successful write.
  json file() { return *parse_json(*read_file(core::product_config_path())); }
  json stored() { return file()["providers"]; }

  test::TempHome home_;
};

TEST_F(StoreTest, ReadingFormsThatBreakTheRulesReadAsEmpty) {
  // An explicit null is not the same as a member left out: the first is refused, the second
  // accepted where the member is optional. A model row has three to five elements and a provider
  // array at most three, namely key, address and models.
  const char* cases[] = {
      R"({"p":{"models":[{"model_id":"m","model_name":"n"}]}})",  // no id
      R"({"p":{"models":[{"id":"i","model_id":"m","model_name":"n","api_key":null}]}})",
      R"({"p":{"api_key":null}})",
      R"({"p":{"models":null}})",
      R"({"p":{"models":{"id":"i"}}})",
      R"({"p":{"models":[["i","m"]]}})",                      // shorter than the required fields
      R"({"p":{"models":[["i","m","n","k","u","extra"]]}})",  // longer than all fields
      R"({"p":["k","u",[],"extra"]})",
      R"({"p":{"models":[{"id":1,"model_id":"m","model_name":"n"}]}})",
      R"({"good":{"models":[["i","m","n"]]},"p":7})",  // one bad entry spoils the section
      R"([])",
      R"("providers")",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    put_providers(c);
    EXPECT_EQ(read_kavri_model_state(), KavriModelState{});
  }
  put("not json");
  EXPECT_EQ(read_kavri_model_state(), KavriModelState{});
  // The error_code overload keeps remove from throwing; a missing file then has to read as empty,
  // just like a broken one.
  std::error_code ec;
  fs::remove(core::product_config_path(), ec);
  EXPECT_EQ(read_kavri_model_state(), KavriModelState{});
}

TEST_F(StoreTest, ReadingFormsThatAreAccepted) {
  // The expected fields are id, provider key, model id, name, key and address. In the first case
  // row i has no key or address and takes K and U from its provider, while row j keeps its own k2
  // and u2.
  struct Case {
    const char* providers;
    std::vector<KavriCustomModelConfig> custom;
  };
  const Case cases[] = {
      // Array forms, with the optional trailing fields left out or given.
      {R"({"p":["K","U",[["i","m","n"],["j","m2","n2","k2","u2"]]]})",
       {{"i", "p", "m", "n", "K", "U"}, {"j", "p", "m2", "n2", "k2", "u2"}}},
      {R"({"p":["K"]})", {}},
      // Unknown keys are ignored; texts are trimmed; the provider's key and address fill in.
      {R"({"p":{"api_key":" K ","base_url":" U ","x":1,"models":[{"id":" i ","model_id":" m ","model_name":" n ","y":null}]}})",
       {{"i", "p", "m", "n", "K", "U"}}},
      // Two keys that trim alike: the first in byte order wins the pair (key, model id).
      {R"({"a ":{"models":[["i2","m","second"]]},"a":{"models":[["i1","m","first"]]}})",
       {{"i1", "a", "m", "first", "", ""}}},
      // A blank key becomes "custom"; a duplicate model id inside one provider is dropped; a blank one too.
      {R"({" ":{"models":[["i","m","n"],["j","m","dup"],["k"," ","blank"]]}})", {{"i", "custom", "m", "n", "", ""}}},
      // A key given twice in the file: the last one counts.
      {R"({"p":{"models":[["i","m","n"]]},"p":{"models":[["j","m2","n2"]]}})", {{"j", "p", "m2", "n2", "", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.providers);
    put_providers(c.providers);
    auto s = read_kavri_model_state();
    EXPECT_EQ(s.custom_models, c.custom);
    // None of these providers trims to kv, the key of the official provider, so its place stays
    // empty.
    EXPECT_FALSE(s.official_provider);
  }
}

TEST_F(StoreTest, BlankIdsAndNamesAreFilledOnEachRead) {
  // Reading does not store the id it makes up, so two reads of the same file give different ids.
  // The blank name, in contrast, is derived from the model id and comes out the same each time.
  put_providers(R"({"p":{"models":[{"id":"","model_id":"m","model_name":""}]}})");
  auto a = read_kavri_model_state();
  auto b = read_kavri_model_state();
  ASSERT_EQ(a.custom_models.size(), 1u);
  EXPECT_TRUE(is_uuid_v4(a.custom_models[0].id)) << a.custom_models[0].id;
  EXPECT_EQ(a.custom_models[0].model_name, "m");
  EXPECT_NE(a.custom_models[0].id, b.custom_models[0].id);
}

TEST_F(StoreTest, OfficialProviderReading) {
  // An official entry with no key, no address and no models counts as absent.
  put_providers(R"({"kv":{"api_key":"","base_url":"","models":[]}})");
  EXPECT_FALSE(read_kavri_model_state().official_provider);
  // Model a takes its id as name because its name is blank, and the second a is dropped. Official
  // models carry just an id and a name, so the k and u in row z do not reach the result. Unlike
  // custom models, where the first of two keys that trim alike wins, the later entry replaces the
  // earlier one here.
  put_providers(
      R"({"kv":{"api_key":"K","base_url":"U","models":[["x","a",""],["y","a","dup"],["z","b","B","k","u"]]}," kv":{"api_key":"K2"}})");
  auto s = read_kavri_model_state();
  ASSERT_TRUE(s.official_provider);
  // " kv" sorts first, then "kv" replaces it.
  EXPECT_EQ(*s.official_provider, (KavriOfficialProviderConfig{"K", "U", {{"a", "a"}, {"b", "B"}}}));
  EXPECT_TRUE(s.custom_models.empty());
}

TEST_F(StoreTest, WritingMovesProviderKeysOntoModelsAndKeepsOtherKeys) {
  put(R"({"zeta":{"b":1,"a":[3,2]},"Alpha":"x","providers":{"p":{"api_key":"K","base_url":"U","models":[{"id":"i","model_id":"m","model_name":"n"}]}}})");
  auto s = read_kavri_model_state();
  ASSERT_TRUE(write_kavri_model_state_to_kavri_config(core::product_config_path(), s));
  std::string text = *read_file(core::product_config_path());
  // Formatting the parsed text again must give the same bytes, which pins the layout of the file
  // as well as its content.
  EXPECT_EQ(text, to_pretty_text(*parse_json(text)));
  // The file holds API keys, so nobody but its owner may read it.
  EXPECT_EQ(file_mode(core::product_config_path()), 0600u);
  json f = file();
  EXPECT_EQ(f["zeta"], json({{"a", {3, 2}}, {"b", 1}}));
  EXPECT_EQ(f["Alpha"], "x");
  // K and U move from the provider to its model, and the provider keeps empty strings. The state
  // read back is still equal to s, because reading had already filled the model's key and address
  // from the provider.
  EXPECT_EQ(f["providers"], json::parse(R"({"p":{"api_key":"","base_url":"","models":[
      {"id":"i","model_id":"m","model_name":"n","api_key":"K","base_url":"U"}]}})"));
  EXPECT_EQ(read_kavri_model_state(), s);
}

TEST_F(StoreTest, OfficialModelsAreStoredWithTheirModelIdAsId) {
  KavriModelState s;
  // The state goes to the writer untrimmed, so the writer has to normalise it: " a " becomes a and
  // takes its id as name, the second a is a duplicate, and the entry without an id is dropped. The
  // custom model with a blank provider is filed under custom and gets a generated id.
  s.official_provider = KavriOfficialProviderConfig{" K ", "U", {{" a ", ""}, {"a", "x"}, {"", "e"}}};
  s.custom_models = {{"", " ", "m", "", "", ""}};
  ASSERT_TRUE(write_kavri_model_state_to_kavri_config(core::product_config_path(), s));
  json p = stored();
  EXPECT_EQ(p["kv"],
            json::parse(R"({"api_key":"K","base_url":"U","models":[{"id":"a","model_id":"a","model_name":"a"}]})"));
  ASSERT_EQ(p["custom"]["models"].size(), 1u);
  EXPECT_TRUE(is_uuid_v4(p["custom"]["models"][0]["id"].get<std::string>()));
}

TEST_F(StoreTest, UpsertConflictReplaceAndInsert) {
  ASSERT_TRUE(upsert_custom_model_config({"", "", "m", "", "k", "u"}));  // a blank key files under "custom"
  auto first = read_kavri_model_state().custom_models;
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].provider_key, "custom");
  EXPECT_TRUE(is_uuid_v4(first[0].id));
  std::string before = *read_file(core::product_config_path());

  // A provider key and a trimmed model id together identify a model. A blank id asks for a new
  // entry and "other" is not the id on record, so both collide with the stored m.
  EXPECT_EQ(upsert_custom_model_config({"", "custom", " m ", "", "", ""}).error(), kUpsertConflictError);
  EXPECT_EQ(upsert_custom_model_config({"other", "custom", "m", "", "", ""}).error(), kUpsertConflictError);
  EXPECT_EQ(upsert_custom_model_config({first[0].id, "custom", "  ", "", "", ""}).error(), kModelIdRequiredError);
  // " kv " is trimmed before the check, so spaces do not get a custom model in under the official
  // key.
  EXPECT_EQ(upsert_custom_model_config({"x", " kv ", "m9", "", "", ""}).error(), kCustomKeyIsOfficialError);
  // All four refusals must leave the file byte for byte as it was.
  EXPECT_EQ(*read_file(core::product_config_path()), before);

  ASSERT_TRUE(upsert_custom_model_config({"second", "custom", "m2", "N2", "", ""}));
  // A matching id replaces the entry where it stands. The order therefore stays second, then the
  // renamed one, instead of moving the edited model to the front.
  ASSERT_TRUE(upsert_custom_model_config({first[0].id, "custom", "m", "renamed", "k", "u"}));
  auto models = read_kavri_model_state().custom_models;
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].id, "second");  // new ones go first
  EXPECT_EQ(models[1], (KavriCustomModelConfig{first[0].id, "custom", "m", "renamed", "k", "u"}));
  EXPECT_EQ(stored()["custom"]["models"][0]["id"], "second");
}

TEST_F(StoreTest, OfficialProviderCommands) {
  // Key and address are set by one command and the models by another, and each leaves the other's
  // part alone: a survives the change to K2 and U2.
  ASSERT_TRUE(set_official_provider_config(" K ", " U "));
  EXPECT_EQ(stored()["kv"], json::parse(R"({"api_key":"K","base_url":"U","models":[]})"));
  ASSERT_TRUE(set_official_provider_models({{" a ", ""}, {"a", "x"}, {"", "e"}}));
  EXPECT_EQ(*read_kavri_model_state().official_provider, (KavriOfficialProviderConfig{"K", "U", {{"a", "a"}}}));
  ASSERT_TRUE(set_official_provider_config("K2", "U2"));
  EXPECT_EQ(*read_kavri_model_state().official_provider, (KavriOfficialProviderConfig{"K2", "U2", {{"a", "a"}}}));

  std::error_code ec;
  fs::remove(core::product_config_path(), ec);
  // With no file at all the command creates the entry with an empty key and address; the single
  // model is enough for it to be stored.
  ASSERT_TRUE(set_official_provider_models({{"m", "M"}}));
  EXPECT_EQ(stored()["kv"],
            json::parse(R"({"api_key":"","base_url":"","models":[{"id":"m","model_id":"m","model_name":"M"}]})"));
}

TEST_F(StoreTest, UnreadableSectionIsKeptAsideBeforeTheFirstWrite) {
  test::LogCapture logs;
  // This is valid JSON, but the model lacks id and model_name, so the section does not read. The
  // write replaces the section and keeps the "keep" member, and the full old text goes to the
  // copy.
  const std::string hand_edited = R"({"providers":{"p":{"models":[{"model_id":"m"}]}},"keep":1})";
  put(hand_edited);
  fs::path bak = core::product_config_path();
  // += appends to the file name itself, where /= would add a path component.
  bak += ".bak";
  ASSERT_TRUE(upsert_custom_model_config({"", "p", "m", "", "", ""}));
  EXPECT_EQ(*read_file(bak), hand_edited);
  EXPECT_EQ(file_mode(bak), 0600u);
  EXPECT_EQ(file()["keep"], 1);
  int warns = 0;
  for (const auto& l : logs.lines()) warns += l.starts_with("WARN [ModelStore]");
  EXPECT_EQ(warns, 1);

  // Once the section reads, later writes leave the copy alone.
  ASSERT_TRUE(upsert_custom_model_config({"", "p", "m2", "", "", ""}));
  EXPECT_EQ(*read_file(bak), hand_edited);

  // Each later unreadable store gets a copy of its own; the earlier copies stay as they were.
  const std::vector<std::string> later = {"{broken", "[1]"};
  // Neither text is a JSON object. The plain .bak name is already taken, so these copies go to
  // names with a UTC time.
  for (const auto& text : later) {
    put(text);
    ASSERT_TRUE(set_official_provider_config("k", "u"));
  }
  EXPECT_EQ(*read_file(bak), hand_edited);
  std::vector<std::string> copies;
  // The optional number at the end keeps names apart when two copies fall within the same second,
  // which this fast loop makes likely.
  const std::regex timed("brontal\\.json\\.bak-[0-9]{8}T[0-9]{6}Z(-[0-9]+)?");
  for (const auto& p : test::paths_starting_with(core::product_data_dir(), "brontal.json.bak-")) {
    EXPECT_TRUE(std::regex_match(p.filename().string(), timed)) << p;
    EXPECT_EQ(file_mode(p), 0600u) << p;
    copies.push_back(*read_file(p));
  }
  // File names say nothing about which text was saved first, so the contents are sorted; "[" comes
  // before "{" in byte order.
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(copies, (std::vector<std::string>{"[1]", "{broken"}));
}

TEST_F(StoreTest, WriteErrors) {
  // A regular file stands where a parent directory is needed, so creating blocked/sub has to fail
  // before any config is written.
  fs::path blocked = home_.path() / "file";
  ASSERT_TRUE(write_file_atomic(blocked, "x"));
  auto r = write_kavri_model_state_to_kavri_config(blocked / "sub" / "brontal.json", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to create config dir " + (blocked / "sub").string() + ": ")) << r.error();
  // Here the target itself is a directory with something in it, which a file cannot replace, so
  // the failure comes from the write step.
  fs::path dir_as_file = home_.path() / "d";
  ASSERT_TRUE(create_dirs(dir_as_file / "x"));
  r = write_kavri_model_state_to_kavri_config(dir_as_file, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to write config " + dir_as_file.string() + ": ")) << r.error();
}

TEST_F(StoreTest, InferringASelection) {
  EXPECT_FALSE(infer_user_model_config_from_kavri_state());
  // kv has a key and address but no model, and i1 has neither key nor address, so i2 is the first
  // complete choice.
  put_providers(R"({"kv":{"api_key":"K","base_url":"U","models":[]},
                    "b":{"models":[["i1","m1","n1"],["i2","m2","n2","k2","u2"]]}})");
  EXPECT_EQ(infer_user_model_config_from_kavri_state(), (UserModelConfig{"b", "m2", "n2", "k2", "u2"}));
  // Both providers are complete now, and the official one is preferred.
  put_providers(R"({"kv":{"api_key":"K","base_url":"U","models":[["x","o","O"]]},
                    "b":{"api_key":"k","base_url":"u","models":[["i1","m1","n1"]]}})");
  EXPECT_EQ(infer_user_model_config_from_kavri_state(), (UserModelConfig{"kv", "o", "O", "K", "U"}));
  // One missing piece is enough to rule a candidate out: kv has no key, and the model under b has
  // no address.
  put_providers(R"({"kv":{"api_key":"","base_url":"U","models":[["x","o","O"]]},"b":{"models":[["i","m","n","k"]]}})");
  EXPECT_FALSE(infer_user_model_config_from_kavri_state());
}

// The generated id must survive the second pass; a fresh one would make the two results differ.
TEST(Normalise, IsIdempotent) {
  KavriModelState s;
  s.official_provider = KavriOfficialProviderConfig{" k ", "u ", {{" a ", ""}, {"a", "b"}, {"c", " C "}}};
  // The first entry lands under custom with model m, so the second is a duplicate and goes even
  // though it has an id of its own. The third has no model id. The surviving name is m and not x,
  // which shows that the first entry won.
  s.custom_models = {{"", "", " m ", "", " k ", ""}, {" id ", "custom", "m", "x", "", ""}, {"z", "p", "", "", "", ""}};
  auto once = normalize_kavri_model_state(s);
  EXPECT_EQ(normalize_kavri_model_state(once), once);
  ASSERT_EQ(once.custom_models.size(), 1u);
  EXPECT_EQ(once.custom_models[0].model_name, "m");
  EXPECT_EQ(once.official_provider->models, (std::vector<KavriOfficialModelConfig>{{"a", "a"}, {"c", "C"}}));
}

}  // namespace
}  // namespace brontal::openclaw
