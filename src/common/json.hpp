#pragma once
// JSON helpers shared by every module: the text forms the application writes, non-throwing
// lookups, and strict typed decoding of outside JSON with the reader messages the page sees.
#include <cstdint>
#include <initializer_list>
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

// Parses text; on a duplicate key the last one wins (as a generic value reader does).
Result<json> parse_json(std::string_view text);
// Parses text and refuses any object that names a key twice ("duplicate field `k`").
Result<json> parse_json_no_duplicates(std::string_view text);

// JSON-pointer lookup that never throws; nullptr when the pointer is malformed or misses.
const json* find_pointer(const json& root, std::string_view pointer);
// Member lookup that never throws; nullptr when root is not an object or lacks the key.
const json* find_member(const json& root, std::string_view key);
const json* find_path(const json& root, std::initializer_list<std::string_view> keys);
std::optional<std::string> string_at(const json& root, std::string_view pointer);

// Reader messages in the form the interface expects from the native JSON decoder.
std::string describe_unexpected(const json& value);  // e.g. `string "x"`, `integer `5``, `map`
std::string invalid_type(const json& value, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
std::string unknown_variant(std::string_view word, const std::vector<std::string_view>& expected);

Result<std::string> decode_string(const json& value);
Result<bool> decode_bool(const json& value);
Result<std::uint16_t> decode_u16(const json& value);
Result<std::uint32_t> decode_u32(const json& value);
Result<std::uint64_t> decode_u64(const json& value);
Result<std::vector<std::string>> decode_string_list(const json& value);

// Reads a record given as an object, or as an array of its fields in declaration order.
// Keys the record does not name are ignored.
class RecordReader {
 public:
  static Result<RecordReader> open(const json& value, std::string_view struct_name,
                                   std::vector<std::string_view> fields);

  // The field's value, or nullptr when it is absent (an array shorter than the field's place).
  const json* get(std::string_view field) const;

  Result<std::string> req_string(std::string_view field) const;
  Result<bool> req_bool(std::string_view field) const;
  Result<std::uint64_t> req_u64(std::string_view field) const;
  Result<const json*> req_value(std::string_view field) const;
  // null_is_absent: a JSON null reads as absent; otherwise null is a wrong type.
  Result<std::optional<std::string>> opt_string(std::string_view field, bool null_is_absent = true) const;
  Result<std::optional<bool>> opt_bool(std::string_view field, bool null_is_absent = true) const;

 private:
  RecordReader(json value, std::string struct_name, std::vector<std::string_view> fields)
      : value_(std::move(value)), struct_name_(std::move(struct_name)), fields_(std::move(fields)) {}
  Result<const json*> require(std::string_view field) const;

  json value_;  // a copy, so readers over temporaries stay valid
  std::string struct_name_;
  std::vector<std::string_view> fields_;
};

}  // namespace brontal
