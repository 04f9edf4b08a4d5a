#include "common/json.hpp"

#include <limits>

namespace brontal {

std::string to_pretty_text(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}
std::string to_pretty_text(const ordered_json& value) {
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}
// An indent of -1 puts everything on one line.
std::string to_compact_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}
std::string to_compact_text(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

// Builds the value as the library's own parser does, and stops at the first container that
// would go deeper than the limit. The library parses without recursion; what it builds is not.
// It builds the value itself, rather than through the library's builder, so that a key the
// object being built already holds is seen where it is met, at no cost to other keys.
class Builder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  // `repeated` (the repeated keys by place) and `first` (the first one met) are optional.
  Builder(json& root, RepeatedKeys* repeated, std::optional<std::string>* first)
      : root_(root), repeated_(repeated), first_(first) {}

  // Set when parsing stops early; parse_with treats any text here as failure.
  std::string error;

  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  bool number_integer(number_integer_t v) { return place(v); }
  bool number_unsigned(number_unsigned_t v) { return place(v); }
  bool number_float(number_float_t v, const string_t&) { return place(v); }
  // Copied: the lexer keeps its buffer's room for the next token.
  bool string(string_t& v) { return place(v); }
  bool binary(binary_t& v) { return place(std::move(v)); }
  // Runs before the key's value is parsed. For a repeated key try_emplace finds the existing
  // entry, so the new value later overwrites the old one through the slot, which is how the last
  // one wins.
  bool key(string_t& k) {
    Frame& f = stack_.back();
    auto [it, fresh] = f.container->get_ref<json::object_t&>().try_emplace(k);
    f.slot = &it->second;
    f.key = &it->first;
    if (!fresh) note(it->first);
    return true;
  }
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

 private:
  // An open container; for an object, where its current key's value goes.
  struct Frame {
    // These pointers stay valid while the frame is open: only the innermost container grows, so an
    // outer array does not reallocate, and map nodes do not move.
    json* container;
    json* slot = nullptr;
    const std::string* key = nullptr;
  };

  template <class V>
  bool place(V&& v) {
    (void)put(json(std::forward<V>(v)));
    return true;
  }

  // Stores a scalar or a still empty container at the current position and returns its final
  // address, which open then pushes as the new frame.
  json* put(json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = stack_.back();
    if (f.container->is_array()) {
      auto& items = f.container->get_ref<json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *f.slot = std::move(v);
    return f.slot;
  }

  bool open(json::value_t type) {
    // The check comes before the container is stored: with 256 open, the next one is refused.
    if (stack_.size() >= kMaxJsonDepth) {
      error = "[json.exception.parse_error.101] parse error: syntax error while parsing value - nesting deeper than " +
              std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    json* container = put(json(type));
    stack_.push_back({container});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  // The innermost open object names `key` again: found by the path of the open containers.
  void note(const std::string& key) {
    if (first_ && !*first_) *first_ = key;
    if (!repeated_) return;
    RepeatedKeys* node = repeated_;
    // Stops one short of the top, since each step goes from an open container to the one inside
    // it. For the second "x" in {"a":[{},{"x":1,"x":2}]} the stack holds object, array, object:
    // the walk takes member "a", then item 1, and "x" is added there.
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
      const Frame& f = stack_[i];
      // The next open container is this one's newest element, or its current key's value.
      node = f.container->is_array() ? &node->item_node(f.container->size() - 1) : &node->member_node(*f.key);
    }
    node->add(key);
  }

  json& root_;
  RepeatedKeys* repeated_;
  std::optional<std::string>* first_;
  std::vector<Frame> stack_;
};

Result<json> parse_with(std::string_view text, RepeatedKeys* repeated, std::optional<std::string>* first) {
  json root;
  Builder builder(root, repeated, first);
  try {
    if (!json::sax_parse(text.begin(), text.end(), &builder) || !builder.error.empty())
      return fail(builder.error.empty() ? std::string("parse error") : builder.error);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  return root;
}

}  // namespace

Result<json> parse_json(std::string_view text) { return parse_with(text, nullptr, nullptr); }

Result<json> parse_json_with_repeats(std::string_view text, RepeatedKeys& repeated) {
  return parse_with(text, &repeated, nullptr);
}

Result<json> parse_json_no_duplicates(std::string_view text) {
  std::optional<std::string> first;
  auto parsed = parse_with(text, nullptr, &first);
  // Looked at only after a successful parse, so a syntax error anywhere wins over a repeated key.
  if (parsed && first) return fail(duplicate_field(*first));
  return parsed;
}

bool RepeatedKeys::repeats(std::string_view key) const {
  for (const auto& k : keys_)
    if (k == key) return true;
  return false;
}

const RepeatedKeys* RepeatedKeys::member(std::string_view key) const {
  auto it = members_.find(key);
  return it == members_.end() ? nullptr : it->second.get();
}

const RepeatedKeys* RepeatedKeys::item(std::size_t index) const {
  auto it = items_.find(index);
  return it == items_.end() ? nullptr : it->second.get();
}

// Creates the node when it is absent. The builder ends each such walk with add, so the tree has
// branches only where a repeat was met.
RepeatedKeys& RepeatedKeys::member_node(const std::string& key) {
  auto& node = members_[key];
  if (!node) node = std::make_unique<RepeatedKeys>();
  return *node;
}

RepeatedKeys& RepeatedKeys::item_node(std::size_t index) {
  auto& node = items_[index];
  if (!node) node = std::make_unique<RepeatedKeys>();
  return *node;
}

void RepeatedKeys::add(const std::string& key) {
  if (!repeats(key)) keys_.push_back(key);
  // The builder calls this before it reads the new value, so only notes from the earlier one are
  // lost: for {"a":{"x":1,"x":2},"a":3} the root ends with "a" repeated and no node below it.
  if (auto it = members_.find(key); it != members_.end()) members_.erase(it);
}

// Walks one token per round. A pointer that ends in "/" has an empty last token, which in an
// object looks up the empty key and in an array misses.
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
    // One pass from the left, so decoded characters are not decoded again: "~01" gives "~1", not
    // "/".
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
      // An array index has one spelling: "0" and "10" may pass, "01" and the empty token miss.
      if (key.empty() || (key.size() > 1 && key[0] == '0')) return nullptr;
      size_t idx = 0;
      for (char c : key) {
        if (c < '0' || c > '9') return nullptr;
        idx = idx * 10 + static_cast<size_t>(c - '0');
        // Giving up once the index passes the size keeps a long run of digits from overflowing. An
        // index equal to the size gets through and is refused below.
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

std::optional<std::string> string_member(const json& object, std::string_view key) {
  const json* v = find_member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string describe_unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // Dumped as JSON, so the text arrives quoted and escaped.
    case json::value_t::string: return "string " + to_compact_text(v);
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    // The dump keeps the fraction, so 5.0 is shown as 5.0 and not as an integer.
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

// Only a string is moved from; a refused value is left as it was, since the message is built from
// it.
Result<std::string> decode_string(json&& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return std::move(v.get_ref<std::string&>());
}

Result<bool> decode_bool(const json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

namespace {
// Reads through the 64-bit type first and then compares with T's limit, so nothing is cut off: 300
// for a u8 is refused as an invalid value because it exceeds 255. A float is a wrong type even
// when whole, such as 5.0.
template <class T>
Result<T> decode_unsigned(const json& v, std::string_view name) {
  // Must come before the signed case, because is_number_integer is also true for unsigned values,
  // and those above the int64 range would be misread there.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max())
      return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name));
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // The sign is tested before the cast: -1 would turn into the largest uint64 value and pass as
    // a u64.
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
