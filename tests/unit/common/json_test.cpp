#include <gtest/gtest.h>

#include "common/json.hpp"

namespace brontal {
namespace {

TEST(JsonText, PrettyFormIsTwoSpaceSortedWithoutFinalNewline) {
  json v = {{"zeta", 1}, {"Alpha", json::object()}, {"api", "x"}, {"apiKey", json::array()}, {"text", "中文"}};
  EXPECT_EQ(to_pretty_text(v),
            "{\n  \"Alpha\": {},\n  \"api\": \"x\",\n  \"apiKey\": [],\n  \"text\": \"中文\",\n  \"zeta\": 1\n}");
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
  json v = std::string("a\xff" "b");
  EXPECT_EQ(to_compact_text(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonParse, DuplicateKeysAreRefusedOnlyWhenAsked) {
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})")->at("a"), 2);
  auto strict = parse_json_no_duplicates(R"({"x":{"a":1,"a":2}})");
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error(), "duplicate field `a`");
  EXPECT_TRUE(parse_json_no_duplicates(R"({"a":{"b":1},"c":{"b":2}})"));
}

TEST(JsonPointer, LookupsNeverThrow) {
  json v = {{"a", {{"list", {1, 2, 3}}}}, {"s/t", 5}};
  EXPECT_EQ(*find_pointer(v, "/a/list/2"), 3);
  EXPECT_EQ(*find_pointer(v, "/s~1t"), 5);
  EXPECT_EQ(find_pointer(v, "/a/list/9"), nullptr);
  EXPECT_EQ(find_pointer(v, "/a/list/-"), nullptr);
  EXPECT_EQ(find_pointer(v, "a"), nullptr);
  EXPECT_EQ(find_pointer(json(3), "/x"), nullptr);
}

TEST(JsonDecode, ReaderMessages) {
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
