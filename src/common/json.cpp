#include "common/json.hpp"

#include <limits>
#include <set>

namespace brontal {

std::string to_pretty_text(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}
std::string to_pretty_text(const ordered_json& value) {
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}
std::string to_compact_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}
std::string to_compact_text(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

// Builds the value as the library's own parser does, and stops at the first container that
// would go deeper than the limit. The library parses without recursion; what it builds is not.
struct DepthLimitedBuilder {
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit DepthLimitedBuilder(json& root) : dom(root, false) {}

  nlohmann::detail::json_sax_dom_parser<json> dom;
  std::size_t depth = 0;
  std::string error;

  bool null() { return dom.null(); }
  bool boolean(bool v) { return dom.boolean(v); }
  bool number_integer(number_integer_t v) { return dom.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom.number_float(v, s); }
  bool string(string_t& v) { return dom.string(v); }
  bool binary(binary_t& v) { return dom.binary(v); }
  bool key(string_t& k) { return dom.key(k); }
  bool start_object(std::size_t n) { return enter() && dom.start_object(n); }
  bool start_array(std::size_t n) { return enter() && dom.start_array(n); }
  bool end_object() { --depth; return dom.end_object(); }
  bool end_array() { --depth; return dom.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

  bool enter() {
    if (++depth <= kMaxJsonDepth) return true;
    error = "[json.exception.parse_error.101] parse error: syntax error while parsing value - nesting deeper than " +
            std::to_string(kMaxJsonDepth) + " levels";
    return false;
  }
};

}  // namespace

Result<json> parse_json(std::string_view text) {
  json root;
  DepthLimitedBuilder builder(root);
  try {
    if (!json::sax_parse(text.begin(), text.end(), &builder) || !builder.error.empty())
      return fail(builder.error.empty() ? std::string("parse error") : builder.error);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  return root;
}

namespace {

// Walks the token stream and notes the first object that repeats a key.
struct DuplicateFinder : nlohmann::json_sax<json> {
  std::vector<std::set<std::string>> keys;
  std::optional<std::string> duplicate;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { keys.emplace_back(); return true; }
  bool key(string_t& k) override {
    if (!keys.back().insert(k).second) {
      duplicate = k;
      return false;
    }
    return true;
  }
  bool end_object() override { keys.pop_back(); return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

Result<json> parse_json_no_duplicates(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return parsed;
  DuplicateFinder finder;
  json::sax_parse(text.begin(), text.end(), &finder);
  if (finder.duplicate) return fail(duplicate_field(*finder.duplicate));
  return parsed;
}

const json* find_pointer(const json& root, std::string_view pointer) {
  if (pointer.empty()) return &root;
  if (pointer.front() != '/') return nullptr;
  const json* cur = &root;
  size_t pos = 1;
  for (;;) {
    size_t next = pointer.find('/', pos);
    std::string token(pointer.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    // Undo the pointer escapes: "~1" is "/", "~0" is "~".
    std::string key;
    for (size_t i = 0; i < token.size(); ++i) {
      if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
        key += token[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        key += token[i];
      }
    }
    if (cur->is_object()) {
      auto it = cur->find(key);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      if (key.empty() || (key.size() > 1 && key[0] == '0')) return nullptr;
      size_t idx = 0;
      for (char c : key) {
        if (c < '0' || c > '9') return nullptr;
        idx = idx * 10 + static_cast<size_t>(c - '0');
        if (idx > cur->size()) return nullptr;
      }
      if (idx >= cur->size()) return nullptr;
      cur = &(*cur)[idx];
    } else {
      return nullptr;
    }
    if (next == std::string_view::npos) return cur;
    pos = next + 1;
  }
}

const json* find_member(const json& root, std::string_view key) {
  if (!root.is_object()) return nullptr;
  auto it = root.find(key);
  return it == root.end() ? nullptr : &*it;
}

const json* find_path(const json& root, std::initializer_list<std::string_view> keys) {
  const json* cur = &root;
  for (auto k : keys) {
    cur = find_member(*cur, k);
    if (!cur) return nullptr;
  }
  return cur;
}

std::optional<std::string> string_at(const json& root, std::string_view pointer) {
  const json* v = find_pointer(root, pointer);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string describe_unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string: return "string " + to_compact_text(v);
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + to_compact_text(v) + "`";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }
std::string duplicate_field(std::string_view field) { return "duplicate field `" + std::string(field) + "`"; }

std::string unknown_variant(std::string_view word, const std::vector<std::string_view>& expected) {
  std::string list;
  if (expected.empty()) {
    list = "there are no variants";
  } else if (expected.size() == 1) {
    list = "`" + std::string(expected[0]) + "`";
  } else if (expected.size() == 2) {
    list = "`" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
  } else {
    list = "one of ";
    for (size_t i = 0; i < expected.size(); ++i) {
      if (i) list += ", ";
      list += "`" + std::string(expected[i]) + "`";
    }
  }
  return "unknown variant `" + std::string(word) + "`, expected " + list;
}

Result<std::string> decode_string(const json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::string> decode_string(json&& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return std::move(v.get_ref<std::string&>());
}

Result<bool> decode_bool(const json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

namespace {
template <class T>
Result<T> decode_unsigned(const json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max())
      return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name));
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
      return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name));
    return static_cast<T>(n);
  }
  return fail(invalid_type(v, name));
}
}  // namespace

Result<std::uint8_t> decode_u8(const json& v) { return decode_unsigned<std::uint8_t>(v, "u8"); }
Result<std::uint16_t> decode_u16(const json& v) { return decode_unsigned<std::uint16_t>(v, "u16"); }
Result<std::uint32_t> decode_u32(const json& v) { return decode_unsigned<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> decode_u64(const json& v) { return decode_unsigned<std::uint64_t>(v, "u64"); }

}  // namespace brontal
