/*
 * Exercises reading JSON into plain structs and writing them back, driven by the static `fields`
 * table each record struct carries. The structs differ in their table options, so the same shape
 * of input can be accepted for one and refused for another. `read` gives the record or a message;
 * `read_named` gives the key of the refused field, whether it was missing, and a message. A parsed
 * value no longer shows repeated keys, so the tests for these parse with notes and hand the notes
 * to the reader. Messages are compared in full.
 */
#include <gtest/gtest.h>

#include "common/record.hpp"

namespace brontal {
namespace {

enum class Mode { Off, OnMiss, Always };
// The parameter's value is unused: its type alone ties the words to the enum. Refusals list the
// words in this same order.
constexpr std::array<record::Word<Mode>, 3> record_words(Mode) {
  return {{{Mode::Off, "off"}, {Mode::OnMiss, "on-miss"}, {Mode::Always, "always"}}};
}

// Used as a nested record, both alone and inside a vector. Equality is defaulted so that tests can
// compare whole records at once.
struct Inner {
  std::string code;
  bool ok = false;
  static constexpr auto fields =
      record::table("Inner", record::field("code", &Inner::code), record::field("ok", &Inner::ok));
  bool operator==(const Inner&) const = default;
};

// Read field by field in declaration order.
struct Sample {
  std::string name;
  std::uint16_t port = 0;
  // May be left out or be null, and both read as nullopt. It is written back as null.
  std::optional<std::string> note;
  // `record::optional` lets the key be absent, and then this default stays. A null is still
  // refused, because the type itself has no empty state.
  std::string key = "default";
  std::optional<Inner> inner;
  // Takes any JSON value, null included, yet the key must be present.
  json extra;
  // The table's order is also the order of elements in the array form and of members when written,
  // so moving an entry changes what existing arrays mean.
  static constexpr auto fields =
      record::table("Sample", record::field("name", &Sample::name), record::field("port", &Sample::port),
                    record::field("note", &Sample::note), record::field("key", &Sample::key, record::optional),
                    record::field("inner", &Sample::inner), record::field("extra", &Sample::extra));
  bool operator==(const Sample&) const = default;
};

// Read in the input's order.
struct Policy {
  Mode mode = Mode::Off;
  bool flag = false;
  std::vector<Inner> items;
  // With `in_input_order` the object's own members drive the reading, and fields that never turned
  // up are named afterwards. Compare `Sample`, where the table drives it.
  static constexpr auto fields =
      record::table("Policy", record::field("mode", &Policy::mode), record::field("flag", &Policy::flag),
                    record::field("items", &Policy::items))
          .in_input_order();
};

struct Stored {
  std::uint8_t version = 0;
  std::optional<std::string> token;
  std::vector<std::string> tags;
  // `required` makes an absent `token` an error although its type is optional; null is still
  // accepted. `omit_empty` concerns writing: an empty `tags` is left out, and `optional` lets such
  // output be read again. `object_only` refuses the array form.
  static constexpr auto fields =
      record::table("Stored", record::field("version", &Stored::version),
                    record::field("token", &Stored::token, record::required),
                    record::field("tags", &Stored::tags, record::optional | record::omit_empty))
          .object_only();
};

// Gives "ok" on success, so an input that is wrongly accepted shows up as a plain mismatch with
// the expected message.
template <class T>
std::string error_of(const char* text) {
  auto r = record::read<T>(json::parse(text));
  return r ? "ok" : r.error();
}

TEST(RecordRead, AcceptedForms) {
  // Covers three easy cases at once: a null for an optional field, an absent `key` that keeps its
  // default, and the undeclared `other`, which is ignored.
  auto obj = record::read<Sample>(
      json::parse(R"({"name":"n","port":80,"note":null,"inner":{"code":"c","ok":true},"extra":null,"other":1})"));
  ASSERT_TRUE(obj) << obj.error();
  EXPECT_EQ(obj->name, "n");
  EXPECT_EQ(obj->port, 80);
  EXPECT_EQ(obj->note, std::nullopt);
  EXPECT_EQ(obj->key, "default");
  EXPECT_EQ(obj->inner, (Inner{"c", true}));
  EXPECT_TRUE(obj->extra.is_null());

  // The array form may leave out trailing fields that may be missing; nested records too.
  auto arr = record::read<Sample>(json::parse(R"(["n",1,"x","k",["c",false],{"a":[1]}])"));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->note, "x");
  EXPECT_EQ(arr->inner, (Inner{"c", false}));
  EXPECT_EQ(arr->extra, json::parse(R"({"a":[1]})"));
  auto short_arr = record::read<Sample>(json::parse(R"(["n",1])"));
  ASSERT_FALSE(short_arr);  // `extra` is required
  EXPECT_EQ(short_arr.error(), "invalid length 2, expected struct Sample with 6 elements");

  // Moving out of the value reads the same record.
  json moved = json::parse(R"({"name":"n","port":1,"extra":{"big":"payload"}})");
  auto from_rvalue = record::read<Sample>(std::move(moved));
  ASSERT_TRUE(from_rvalue);
  EXPECT_EQ(*from_rvalue, *record::read<Sample>(json::parse(R"({"name":"n","port":1,"extra":{"big":"payload"}})")));

  // An enum word may also be written as a map with that word as its single key and null as its
  // value. The item uses the array form inside an object form, so the two can be mixed by level.
  auto policy = record::read<Policy>(json::parse(R"({"mode":{"always":null},"flag":true,"items":[["a",true]]})"));
  ASSERT_TRUE(policy) << policy.error();
  EXPECT_EQ(policy->mode, Mode::Always);
  EXPECT_EQ(policy->items, (std::vector<Inner>{{"a", true}}));

  // 255 is the largest u8, and the absent `tags` gives an empty vector.
  auto stored = record::read<Stored>(json::parse(R"({"version":255,"token":null})"));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->version, 255);
  EXPECT_TRUE(stored->tags.empty());
}

TEST(RecordRead, RefusalsInDeclarationOrder) {
  // Reading stops at the first refusal: `{"name":5}` also lacks `port` and `extra`, but only the
  // wrong `name` is reported. For arrays, too many elements are refused up front, while `[5]`
  // fails on its first element before its shortness matters.
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {R"("s")", "invalid type: string \"s\", expected struct Sample"},
      {"null", "invalid type: null, expected struct Sample"},
      {R"({"port":1,"extra":1})", "missing field `name`"},
      // The first field in declaration order wins, missing or wrong.
      {R"({"port":"x","extra":1})", "missing field `name`"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"name":null,"port":1,"extra":1})", "invalid type: null, expected a string"},
      {R"({"name":"n","port":65536,"extra":1})", "invalid value: integer `65536`, expected u16"},
      {R"({"name":"n","port":-1,"extra":1})", "invalid value: integer `-1`, expected u16"},
      {R"({"name":"n","port":1.5,"extra":1})", "invalid type: floating point `1.5`, expected u16"},
      {R"({"name":"n","port":1,"note":false,"extra":1})", "invalid type: boolean `false`, expected a string"},
      // May be left out, but null is not the default.
      {R"({"name":"n","port":1,"key":null,"extra":1})", "invalid type: null, expected a string"},
      {R"({"name":"n","port":1,"inner":{"code":"c"},"extra":1})", "missing field `ok`"},
      {R"({"name":"n","port":1,"inner":["c"],"extra":1})", "invalid length 1, expected struct Inner with 2 elements"},
      {R"({"name":"n","port":1,"inner":7,"extra":1})", "invalid type: integer `7`, expected struct Inner"},
      {R"({"name":"n","port":1})", "missing field `extra`"},
      // An over-long array is refused before its elements are read.
      {R"([5,1,null,"k",null,null,"more"])", "invalid length 7, expected fewer elements in array"},
      {R"([5])", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Sample>(c.input), c.error) << c.input;
}

TEST(RecordRead, RefusalsInInputOrder) {
  // A parsed object holds its keys sorted, so members arrive as `flag`, `items`, `mode` however
  // the text was written. That is why `flag` is blamed when both it and `mode` are wrong. In the
  // four-element arrays a wrong second element is reported ahead of the length, the opposite of
  // `Sample`.
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      // Members are read in key order before missing fields are named.
      {R"({"items":5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"flag":true,"items":[]})", "missing field `mode`"},
      {R"({"flag":1,"mode":"bad"})", "invalid type: integer `1`, expected a boolean"},
      {R"({"mode":"Off","flag":true,"items":[]})", "unknown variant `Off`, expected one of `off`, `on-miss`, `always`"},
      {R"({"mode":{"never":1},"flag":true,"items":[]})",
       "unknown variant `never`, expected one of `off`, `on-miss`, `always`"},
      {R"({"mode":{"off":1},"flag":true,"items":[]})", "invalid type: integer `1`, expected unit"},
      {R"({"mode":{"off":null,"always":null},"flag":true,"items":[]})",
       "invalid value: map, expected map with a single key"},
      {R"({"mode":3,"flag":true,"items":[]})", "invalid type: integer `3`, expected string or map"},
      {R"({"mode":"off","flag":true,"items":[{"ok":true}]})", "missing field `code`"},
      // An array's elements are read before its length is judged.
      {R"(["off",true,[],"extra"])", "invalid length 4, expected fewer elements in array"},
      {R"(["off",1,[],"extra"])", "invalid type: integer `1`, expected a boolean"},
      {R"(["off"])", "invalid length 1, expected struct Policy with 3 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Policy>(c.input), c.error) << c.input;
}

TEST(RecordRead, ObjectOnlyRecordsAndPresence) {
  // Being allowed to leave out `tags` does not allow null for it, and a bad element inside the
  // list is reported with the element's own type.
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {R"([1,null])", "invalid type: sequence, expected struct Stored"},
      {R"({"version":1})", "missing field `token`"},
      {R"({"version":256,"token":"t"})", "invalid value: integer `256`, expected u8"},
      {R"({"version":1,"token":"t","tags":null})", "invalid type: null, expected a sequence"},
      {R"({"version":1,"token":"t","tags":["a",2]})", "invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Stored>(c.input), c.error) << c.input;
}

// The JSON key `runId` differs from the member name `run_id`; errors carry the JSON key.
struct Args {
  std::string run_id;
  std::optional<std::uint32_t> limit;
  json payload;
  static constexpr auto fields = record::table("Args", record::field("runId", &Args::run_id),
                                               record::field("limit", &Args::limit),
                                               record::field("payload", &Args::payload));
};

TEST(RecordReadNamed, ReportsTheFieldAndWhetherItWasMissing) {
  // A missing field has an empty message, so callers must look at `missing` before using the text.
  // Null for `runId` is a present but wrong value, so it has a message and `missing` is false. In
  // the last row the null `limit` passes and reading goes on to the absent `payload`.
  struct Case {
    const char* input;
    std::string_view key;
    bool missing;
    const char* message;
  } cases[] = {
      {R"({})", "runId", true, ""},
      {R"([])", "runId", true, ""},
      {R"({"runId":null,"payload":1})", "runId", false, "invalid type: null, expected a string"},
      {R"({"runId":"r","limit":-3,"payload":1})", "limit", false, "invalid value: integer `-3`, expected u32"},
      {R"({"runId":"r","limit":null})", "payload", true, ""},
  };
  for (const auto& c : cases) {
    auto r = record::read_named<Args>(json::parse(c.input));
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().key, c.key) << c.input;
    EXPECT_EQ(r.error().missing, c.missing) << c.input;
    EXPECT_EQ(r.error().message, c.message) << c.input;
  }
  auto ok = record::read_named<Args>(json::parse(R"({"runId":"r","limit":null,"payload":null})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->limit, std::nullopt);
  EXPECT_TRUE(ok->payload.is_null());
}

// A call's arguments as the shell reads them: one parse that notes the keys an object repeats.
struct Call {
  Policy policy;
  std::optional<Sample> sample;
  // Joins a record read in input order with one read in declaration order, so repeats are tested
  // under both ways of reading.
  static constexpr auto fields =
      record::table("Call", record::field("policy", &Call::policy), record::field("sample", &Call::sample));
};

TEST(RecordReadNamed, RepeatedFieldsAreRefusedAtAnyDepth) {
  // A valid member without outer braces, so that cases can splice it in once, twice or next to a
  // `sample`.
  const std::string policy = R"("policy":{"mode":"off","flag":true,"items":[]})";
  // `key` is the outer argument that holds the fault, while the message names the repeated key
  // itself. A second `code` inside the second item therefore gives `policy` as key and `code` in
  // the message. The map form of an enum is special: `off` twice collapses to one valid key when
  // parsed, so only the notes reveal that it was not a single key.
  struct Case {
    std::string input;
    std::string_view key;  // empty: read
    const char* message;
  } cases[] = {
      {"{" + policy + "," + policy + "}", "policy", "duplicate field `policy`"},
      {R"({"policy":{"mode":"off","flag":true,"flag":false,"items":[]}})", "policy", "duplicate field `flag`"},
      // The same key written with an escape.
      {R"({"policy":{"mode":"off","flag":true,"flag":true,"items":[]}})", "policy", "duplicate field `flag`"},
      {R"({"policy":{"mode":"off","flag":true,"items":[{"code":"a","ok":true},{"code":"b","code":"c","ok":true}]}})",
       "policy", "duplicate field `code`"},
      {R"({"policy":["off",true,[["a",true],{"ok":true,"code":"b","ok":false}]]})", "policy", "duplicate field `ok`"},
      {R"({"policy":{"mode":{"off":null,"off":null},"flag":true,"items":[]}})", "policy",
       "invalid value: map, expected map with a single key"},
      // Read in declaration order: the repeat is named before the value's own fault.
      {"{" + policy + R"(,"sample":{"name":5,"name":"n","port":1,"extra":null}})", "sample", "duplicate field `name`"},
      {"{" + policy + R"(,"sample":["n",1,null,"k",{"code":"c","ok":true,"ok":true},null]})", "sample",
       "duplicate field `ok`"},
      // Keys no record reads keep their last value: free values, undeclared keys, siblings.
      {"{" + policy + R"(,"sample":{"name":"n","port":1,"extra":{"a":1,"a":2}}})", "", ""},
      {R"({"policy":{"mode":"off","flag":true,"items":[],"other":1,"other":2},"x":1,"x":2})", "", ""},
      {R"({"policy":{"mode":"off","flag":true,"items":[{"code":"a","ok":true},{"code":"a","ok":true}]}})", "", ""},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so each input has its own notes.
    RepeatedKeys repeated;
    auto parsed = parse_json_with_repeats(c.input, repeated);
    ASSERT_TRUE(parsed) << c.input;
    // The value has kept only the last of each repeated key. Without the notes as second argument
    // the reader would have no sign of the earlier ones.
    auto r = record::read_named<Call>(*parsed, &repeated);
    if (c.key.empty()) {
      // The message is streamed only when the expectation fails, so the error is not read from a
      // successful result.
      EXPECT_TRUE(r) << c.input << ": " << r.error().message;
      continue;
    }
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().key, c.key) << c.input;
    EXPECT_FALSE(r.error().missing) << c.input;
    EXPECT_EQ(r.error().message, c.message) << c.input;
  }
  // The table above shows only that such input is accepted. This checks which value survives: 2,
  // the later one.
  RepeatedKeys repeated;
  auto free = parse_json_with_repeats("{" + policy + R"(,"sample":{"name":"n","port":1,"extra":{"a":1,"a":2}}})",
                                      repeated);
  EXPECT_EQ(record::read_named<Call>(*free, &repeated)->sample->extra, json::parse(R"({"a":2})"));
}

TEST(RecordWrite, DeclarationOrderNullsWordsAndOmittedEmpties) {
  // `extra` is built as `b` then `a` but comes out sorted, because it is a plain JSON value, while
  // the record's own members keep the table's order.
  Sample s{"n", 8, std::nullopt, "k", Inner{"c", true}, json{{"b", 1}, {"a", 2}}};
  EXPECT_EQ(to_compact_text(record::to_json(s)),
            R"({"name":"n","port":8,"note":null,"key":"k","inner":{"code":"c","ok":true},"extra":{"a":2,"b":1}})");
  // Writing and reading back must give an equal record, including the nested `Inner` and the null
  // `note`.
  EXPECT_EQ(*record::read<Sample>(json::parse(to_compact_text(record::to_json(s)))), s);

  Policy p{Mode::OnMiss, true, {{"x", false}}};
  EXPECT_EQ(to_compact_text(record::to_json(p)), R"({"mode":"on-miss","flag":true,"items":[{"code":"x","ok":false}]})");

  // Both `token` and `tags` are empty here, but only `tags` is marked `omit_empty`, so `token` is
  // still written as null.
  Stored bare{1, std::nullopt, {}};
  EXPECT_EQ(to_compact_text(record::to_json(bare)), R"({"version":1,"token":null})");
  Stored tagged{1, "t", {"a"}};
  EXPECT_EQ(to_compact_text(record::to_json(tagged)), R"({"version":1,"token":"t","tags":["a"]})");
}

TEST(RecordWords, ExactWordsBothWays) {
  EXPECT_EQ(record::word(Mode::OnMiss), "on-miss");
  Mode m = Mode::Off;
  EXPECT_TRUE(record::from_word("always", m));
  EXPECT_EQ(m, Mode::Always);
  // Matching is by exact case. A failed lookup leaves the output as it was, which the next line
  // checks.
  EXPECT_FALSE(record::from_word("Always", m));
  EXPECT_EQ(m, Mode::Always);
}

}  // namespace
}  // namespace brontal
