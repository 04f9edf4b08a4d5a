#pragma once
// JSON helpers shared by every module: the text forms the application writes, non-throwing
// lookups, and the reader messages and single-value decoders of strict reading (records are
// read by common/record.hpp).
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace brontal {

using json = nlohmann::json;                  // free values: keys come out sorted
using ordered_json = nlohmann::ordered_json;  // fixed records: keys keep member order

// Two-space indent, ": " between key and value, no final newline, non-ASCII unescaped.
// Invalid UTF-8 in strings is replaced instead of throwing.
std::string to_pretty_text(const json& value);
std::string to_pretty_text(const ordered_json& value);
std::string to_compact_text(const json& value);
std::string to_compact_text(const ordered_json& value);

// Deepest nesting of arrays and objects a parse accepts: deeper text is refused as a parse error,
// so the recursive copies, dumps and walks of a value from outside stay within the stack.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses text; on a duplicate key the last one wins (as a generic value reader does).
Result<json> parse_json(std::string_view text);

// The keys a parsed text named more than once in one object, for readers that refuse them:
// each such object is found through the member keys and array indices that lead to it. The
// value keeps a repeated key's last value, so what was noted inside an earlier one is dropped.
class RepeatedKeys {
 public:
  bool empty() const { return keys_.empty() && members_.empty() && items_.empty(); }
  // Whether this object named the key more than once.
  bool repeats(std::string_view key) const;
  // What lies below a member or an element; nullptr when nothing there repeats a key.
  const RepeatedKeys* member(std::string_view key) const;
  const RepeatedKeys* item(std::size_t index) const;

  // Building (the parser).
  RepeatedKeys& member_node(const std::string& key);
  RepeatedKeys& item_node(std::size_t index);
  void add(const std::string& key);  // also forgets what lay below the earlier value

 private:
  std::vector<std::string> keys_;
  std::map<std::string, std::unique_ptr<RepeatedKeys>, std::less<>> members_;
  std::map<std::size_t, std::unique_ptr<RepeatedKeys>> items_;
};

// Parses text as parse_json does (the last value of a key wins) and notes the repeated keys.
Result<json> parse_json_with_repeats(std::string_view text, RepeatedKeys& repeated);
// Parses text and refuses any object that names a key twice ("duplicate field `k`").
Result<json> parse_json_no_duplicates(std::string_view text);

// JSON-pointer lookup that never throws; nullptr when the pointer is malformed or misses.
const json* find_pointer(const json& root, std::string_view pointer);
// Member lookup that never throws; nullptr when root is not an object or lacks the key.
const json* find_member(const json& root, std::string_view key);
const json* find_path(const json& root, std::initializer_list<std::string_view> keys);
std::optional<std::string> string_at(const json& root, std::string_view pointer);
// The lenient reader of one member: its text when it is a string, none for any other value,
// a missing member or a root that is no object.
std::optional<std::string> string_member(const json& object, std::string_view key);

// Reader messages in the form the interface expects from the native JSON decoder.
std::string describe_unexpected(const json& value);  // e.g. `string "x"`, `integer `5``, `map`
std::string invalid_type(const json& value, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
std::string unknown_variant(std::string_view word, const std::vector<std::string_view>& expected);

Result<std::string> decode_string(const json& value);
Result<std::string> decode_string(json&& value);  // moves the text out
Result<bool> decode_bool(const json& value);
Result<std::uint8_t> decode_u8(const json& value);
Result<std::uint16_t> decode_u16(const json& value);
Result<std::uint32_t> decode_u32(const json& value);
Result<std::uint64_t> decode_u64(const json& value);

}  // namespace brontal
