/*
 * Pins down what the JSON helpers return: dumped text, parsed values, notes about repeated keys,
 * pointer lookups and decoded numbers. Most tests feed a literal to one helper and compare the
 * value or the full error string, so a change of wording fails here just as a change of behaviour
 * does. The parsers give back a result that is tested for success first and only then read for its
 * value or its error.
 */
#include <gtest/gtest.h>

#include "common/json.hpp"

namespace brontal {
namespace {

TEST(JsonText, PrettyFormIsTwoSpaceSortedWithoutFinalNewline) {
  // Keys are given out of order to show the sorting, which goes by byte: capital `A` comes before
  // `a`, and `api` comes before `apiKey` because a prefix sorts first. Empty containers stay on
  // one line.
  json v = {{"zeta", 1}, {"Alpha", json::object()}, {"api", "x"}, {"apiKey", json::array()}, {"text", "中文"}};
  EXPECT_EQ(to_pretty_text(v),
            "{\n  \"Alpha\": {},\n  \"api\": \"x\",\n  \"apiKey\": [],\n  \"text\": \"中文\",\n  \"zeta\": 1\n}");
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
  // The literal is split because `b` is a hex digit and would otherwise be taken into the `\xff`
  // escape.
  json v = std::string("a\xff" "b");
  EXPECT_EQ(to_compact_text(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonParse, DuplicateKeysAreRefusedOnlyWhenAsked) {
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})")->at("a"), 2);
  // The repeat sits one level down, so a check of the outermost object alone would miss it.
  auto strict = parse_json_no_duplicates(R"({"x":{"a":1,"a":2}})");
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error(), "duplicate field `a`");
  // `b` occurs twice in the text but in two different objects, which is no repeat.
  EXPECT_TRUE(parse_json_no_duplicates(R"({"a":{"b":1},"c":{"b":2}})"));
  // Syntax errors come before repeats.
  EXPECT_EQ(parse_json_no_duplicates(R"({"a":1,"a":2)").error().find("duplicate"), std::string::npos);
}

TEST(JsonParse, RepeatedKeysAreNotedWhereTheyAre) {
  RepeatedKeys r;
  auto v = parse_json_with_repeats(R"({"a":[0,{"k":1,"k":2}],"b":{"x":{"y":1,"y":2}},"b":{"z":0},"c":1})", r);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"][1]["k"], 2);
  EXPECT_EQ((*v)["b"], json::parse(R"({"z":0})"));
  EXPECT_TRUE(r.repeats("b"));
  EXPECT_FALSE(r.repeats("a"));
  EXPECT_EQ(r.member("b"), nullptr);  // only the last "b" is kept, and it repeats nothing
  ASSERT_NE(r.member("a"), nullptr);
  // Item 0 is a plain number with nothing repeated beneath it, so there is no node to return.
  EXPECT_EQ(r.member("a")->item(0), nullptr);
  ASSERT_NE(r.member("a")->item(1), nullptr);
  EXPECT_TRUE(r.member("a")->item(1)->repeats("k"));

  RepeatedKeys none;
  EXPECT_TRUE(parse_json_with_repeats(R"({"a":{"k":1},"b":[{"k":1},{"k":2}]})", none));
  EXPECT_TRUE(none.empty());
}

// Values from outside are walked recursively (copies, dumps, masking), so nesting has a bound.
TEST(JsonParse, NestingBeyondTheLimitIsAParseError) {
  // Objects need a key at each level, so depth 2 with `{` and inner `1` gives `{"k":{"k":1}}`,
  // while arrays just open brackets.
  auto nested = [](std::size_t depth, char open, char close, std::string_view inner) {
    std::string t;
    for (std::size_t i = 0; i < depth; ++i) t += open == '{' ? std::string("{\"k\":") : std::string(1, open);
    t += inner;
    t.append(depth, close);
    return t;
  };
  // An inner container counts as a level too: the limit's number of objects around `{}` is already
  // one too many.
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"arrays at the limit", nested(kMaxJsonDepth, '[', ']', "1"), true},
      {"objects at the limit", nested(kMaxJsonDepth, '{', '}', "1"), true},
      {"arrays one past", nested(kMaxJsonDepth + 1, '[', ']', "1"), false},
      {"objects one past, empty inside", nested(kMaxJsonDepth, '{', '}', "{}"), false},
      {"a hundred thousand objects", nested(100000, '{', '}', "null"), false},
      {"a hundred thousand open arrays, never closed", std::string(100000, '['), false},
  };
  for (const auto& c : cases) {
    // The braced list must deduce a single function pointer type, so both parsers have to keep the
    // same signature.
    for (auto parse : {parse_json, parse_json_no_duplicates}) {
      auto r = parse(c.text);
      EXPECT_EQ(bool(r), c.ok) << c.name;
      if (!c.ok && !r) {
        EXPECT_NE(r.error().find("nesting deeper than 256 levels"), std::string::npos) << c.name;
      }
    }
  }
  // Siblings do not add up: depth is per path.
  std::string wide = "[" + nested(200, '[', ']', "1") + "," + nested(200, '[', ']', "2") + "]";
  // With the outer array each branch is 201 levels deep, below 256, although the two together open
  // far more.
  EXPECT_TRUE(parse_json(wide));
}

TEST(JsonParse, OrdinaryErrorsKeepTheLibraryText) {
  for (std::string text : {"", "{", "[1,]", "tru", "{\"a\":1} x", "\"\xff\""}) {
    // The expected text is taken from the library at run time, so it follows the library's own
    // wording.
    std::string expected;
    try {
      [[maybe_unused]] json value = json::parse(text);
    } catch (const json::exception& e) {
      expected = e.what();
    }
    auto r = parse_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), expected);
  }
  EXPECT_EQ(*parse_json(R"({"a":[1,2.5,"x",true,null,{}]})"), json::parse(R"({"a":[1,2.5,"x",true,null,{}]})"));
}

TEST(JsonPointer, LookupsNeverThrow) {
  json v = {{"a", {{"list", {1, 2, 3}}}}, {"s/t", 5}};
  EXPECT_EQ(*find_pointer(v, "/a/list/2"), 3);
  // In a pointer `~1` stands for a slash inside a key, so this finds the member `s/t`.
  EXPECT_EQ(*find_pointer(v, "/s~1t"), 5);
  EXPECT_EQ(find_pointer(v, "/a/list/9"), nullptr);
  // `-` names the place after the last element, where there is nothing to read.
  EXPECT_EQ(find_pointer(v, "/a/list/-"), nullptr);
  EXPECT_EQ(find_pointer(v, "a"), nullptr);
  EXPECT_EQ(find_pointer(json(3), "/x"), nullptr);
}

TEST(JsonDecode, ReaderMessages) {
  // A whole number outside 0 to 65535 is an invalid value, whereas a fraction, a string or null is
  // an invalid type.
  struct Case {
    json value;
    std::string error;
  } cases[] = {
      {json("x"), "invalid type: string \"x\", expected u16"},
      {json(-1), "invalid value: integer `-1`, expected u16"},
      {json(65536), "invalid value: integer `65536`, expected u16"},
      {json(1.5), "invalid type: floating point `1.5`, expected u16"},
      {json(nullptr), "invalid type: null, expected u16"},
  };
  for (const auto& c : cases) {
    auto r = decode_u16(c.value);
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(*decode_u16(json(65535)), 65535);
  EXPECT_EQ(decode_bool(json::object()).error(), "invalid type: map, expected a boolean");
}

}  // namespace
}  // namespace brontal
