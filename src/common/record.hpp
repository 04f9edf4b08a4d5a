#pragma once
// One strict reader and writer for typed records. A record type lists its fields once:
//
//   struct Point {
//     std::uint32_t x = 0;
//     std::optional<std::string> label;
//     static constexpr auto fields = record::table("Point", record::field("x", &Point::x),
//                                                  record::field("label", &Point::label));
//   };
//
// and record::read<Point>(value) / record::to_json(point) read and write it. The reader takes
// an object (keys it does not name are ignored) or an array of the field values in declaration
// order, and refuses anything else with the decoder's messages ("missing field `x`",
// "invalid type: string \"a\", expected u32", "invalid length 1, expected struct Point with
// 2 elements", ...). The writer gives an object in declaration order.
//
// Field values: std::string, bool, std::uint8_t/16/32/64, json (any value, null included),
// std::optional<T> (null reads as none, none writes as null), std::vector<T>, enumerations
// that name their words (record_words, below) and nested records.
//
// A field is required unless its member is a std::optional (then missing and null both mean
// none). `record::optional` lets any other field be left out (it keeps the member's default,
// while null stays a wrong type); `record::required` makes a std::optional field one that must
// be present but may be null.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace brontal::record {

// ---------------------------------------------------------------------------- descriptions

enum FieldFlag : unsigned {
  required = 1u << 0,    // must be present, even when the member is a std::optional
  optional = 1u << 1,    // may be left out: the member keeps its default
  omit_empty = 1u << 2,  // the writer leaves the field out while its value is empty
};

template <class C, class M>
struct Field {
  using Member = M;
  std::string_view key;
  M C::*member;
  unsigned flags = 0;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member, unsigned flags = 0) {
  return {key, member, flags};
}

// Which refusal wins when a value breaks several rules.
enum class ErrorOrder {
  // The first field in declaration order that is missing or wrong; an array longer than the
  // record is refused before any field is looked at.
  Declaration,
  // As the input is read: object members in the order the value holds them (ascending keys for
  // `json`), then the first missing field in declaration order; an array's elements first, then
  // its excess length.
  Input,
};

template <class... F>
struct Table {
  std::string_view name;
  std::tuple<F...> fields;
  ErrorOrder order = ErrorOrder::Declaration;
  bool array_form = true;

  constexpr Table in_input_order() const {
    Table t = *this;
    t.order = ErrorOrder::Input;
    return t;
  }
  // An array is a wrong type ("invalid type: sequence, expected struct ..."), not a record.
  constexpr Table object_only() const {
    Table t = *this;
    t.array_form = false;
    return t;
  }
};

template <class... F>
constexpr Table<F...> table(std::string_view name, F... fields) {
  return {name, {fields...}};
}

// The words of an enumeration: declare, next to the enumeration,
//   constexpr std::array<record::Word<Mode>, 2> record_words(Mode) { return {{{Mode::A, "a"}, ...}}; }
// A value travels as its word; the reader also takes {"word": null}.
template <class E>
struct Word {
  E value;
  std::string_view word;
};

template <class T>
concept Described = requires { T::fields.name; T::fields.fields; };

template <class E>
concept Worded = std::is_enum_v<E> && requires(E e) { record_words(e); };

namespace detail {
template <class T>
struct is_codable;
}  // namespace detail

// A type the codec reads and writes.
template <class T>
concept Codable = detail::is_codable<T>::value;

// What went wrong while reading a record's fields by name (command arguments): the field's
// key, whether it was missing, and otherwise the reader's message for its value.
struct FieldError {
  std::string_view key;
  bool missing = false;
  std::string message;
};

template <Worded E>
bool from_word(std::string_view text, E& out);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
inline constexpr bool is_unsigned_field =
    std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
    std::is_same_v<T, std::uint64_t>;

template <class T>
struct is_codable
    : std::bool_constant<std::is_same_v<T, std::string> || std::is_same_v<T, bool> || is_unsigned_field<T> ||
                         std::is_same_v<T, json> || Worded<T> || Described<T>> {};
template <class T>
struct is_codable<std::optional<T>> : is_codable<T> {};
template <class T, class A>
struct is_codable<std::vector<T, A>> : is_codable<T> {};

template <class F>
constexpr bool may_be_missing(const F& f) {
  if (f.flags & required) return false;
  if (f.flags & optional) return true;
  return is_optional<typename F::Member>::value;
}

// Messages and small readers that do not depend on the record type (record.cpp).
std::string too_long(std::size_t size);
std::string too_short(std::size_t size, std::string_view name, std::size_t fields);
std::string not_a_struct(const json& value, std::string_view name);
// An enumeration value is its word, or a map of one key, the word, whose value must be null
// (checked once the word is known).
struct WordForm {
  std::string_view word;
  const json* unit = nullptr;
};
Result<WordForm> read_word(const json& value);
std::string not_unit(const json& value);
std::string not_one_key();

template <class E>
std::vector<std::string_view> words_of() {
  std::vector<std::string_view> out;
  for (const auto& w : record_words(E{})) out.push_back(w.word);
  return out;
}

template <class T>
Result<T> read_unsigned(const json& v) {
  if constexpr (std::is_same_v<T, std::uint8_t>) return decode_u8(v);
  else if constexpr (std::is_same_v<T, std::uint16_t>) return decode_u16(v);
  else if constexpr (std::is_same_v<T, std::uint32_t>) return decode_u32(v);
  else return decode_u64(v);
}

template <class T>
inline constexpr bool always_false = false;

// Calls fn(field, index) for each field until one returns false.
template <class Tuple, class Fn, std::size_t... I>
constexpr bool each_field(const Tuple& t, Fn&& fn, std::index_sequence<I...>) {
  return (fn(std::get<I>(t), I) && ...);
}
template <class Tuple, class Fn>
constexpr bool each_field(const Tuple& t, Fn&& fn) {
  return each_field(t, fn, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// Src is `const json` (values are copied out) or `json` (values are moved out). `repeated` is
// what the text of `v` named twice (nullptr: nothing); a record refuses a repeated field.
template <class Src, class T>
Result<void> read_value(Src& v, T& out, const RepeatedKeys* repeated);

inline const RepeatedKeys* below(const RepeatedKeys* repeated, std::string_view key) {
  return repeated ? repeated->member(key) : nullptr;
}
inline const RepeatedKeys* below(const RepeatedKeys* repeated, std::size_t index) {
  return repeated ? repeated->item(index) : nullptr;
}

template <class Src, class T>
Result<void> read_record(Src& v, T& out, const RepeatedKeys* repeated) {
  constexpr auto& desc = T::fields;
  constexpr std::size_t n = std::tuple_size_v<decltype(desc.fields)>;
  std::optional<std::string> error;
  auto read_into = [&](const auto& f, Src& item, const RepeatedKeys* inner) {
    if (auto r = read_value(item, out.*(f.member), inner); !r) {
      error = std::move(r.error());
      return false;
    }
    return true;
  };

  if (v.is_array() && desc.array_form) {
    const std::size_t size = v.size();
    if constexpr (desc.order == ErrorOrder::Declaration) {
      if (size > n) return fail(too_long(size));
      each_field(desc.fields, [&](const auto& f, std::size_t i) {
        if (i < size) return read_into(f, v[i], below(repeated, i));
        if (may_be_missing(f)) return true;
        error = too_short(size, desc.name, n);
        return false;
      });
      if (error) return fail(std::move(*error));
    } else {
      each_field(desc.fields, [&](const auto& f, std::size_t i) {
        if (i < size) return read_into(f, v[i], below(repeated, i));
        error = too_short(size, desc.name, n);
        return false;
      });
      if (error) return fail(std::move(*error));
      if (size > n) return fail(too_long(size));
    }
    return {};
  }

  if (!v.is_object()) return fail(not_a_struct(v, desc.name));

  auto repeats = [&](const auto& f) {
    if (!repeated || !repeated->repeats(f.key)) return false;
    error = duplicate_field(f.key);
    return true;
  };
  if constexpr (desc.order == ErrorOrder::Declaration) {
    each_field(desc.fields, [&](const auto& f, std::size_t) {
      if (repeats(f)) return false;
      auto it = v.find(f.key);
      if (it != v.end()) return read_into(f, *it, below(repeated, f.key));
      if (may_be_missing(f)) return true;
      error = missing_field(f.key);
      return false;
    });
  } else {
    std::array<bool, n> seen{};
    for (auto it = v.begin(); it != v.end() && !error; ++it) {
      const std::string& key = it.key();
      each_field(desc.fields, [&](const auto& f, std::size_t i) {
        if (f.key != key) return true;
        seen[i] = true;
        if (!repeats(f)) read_into(f, it.value(), below(repeated, f.key));
        return false;
      });
    }
    if (error) return fail(std::move(*error));
    each_field(desc.fields, [&](const auto& f, std::size_t i) {
      if (seen[i] || may_be_missing(f)) return true;
      error = missing_field(f.key);
      return false;
    });
  }
  if (error) return fail(std::move(*error));
  return {};
}

template <class Src, class T>
Result<void> read_value(Src& v, T& out, const RepeatedKeys* repeated) {
  constexpr bool movable = !std::is_const_v<Src>;
  auto take = [&out](auto r) -> Result<void> {
    if (!r) return fail(std::move(r.error()));
    out = std::move(*r);
    return {};
  };
  if constexpr (std::is_same_v<T, std::string>) {
    if constexpr (movable) return take(decode_string(std::move(v)));
    else return take(decode_string(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    return take(decode_bool(v));
  } else if constexpr (is_unsigned_field<T>) {
    return take(read_unsigned<T>(v));
  } else if constexpr (std::is_same_v<T, json>) {
    if constexpr (movable) out = std::move(v);
    else out = v;
    return {};
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (auto r = read_value(v, inner, repeated); !r) return r;
    out = std::move(inner);
    return {};
  } else if constexpr (is_vector<T>::value) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    T items;
    items.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      typename T::value_type x{};
      if (auto r = read_value(v[i], x, below(repeated, i)); !r) return r;
      items.push_back(std::move(x));
    }
    out = std::move(items);
    return {};
  } else if constexpr (Worded<T>) {
    // {"word": null, "word": null} reads as one key but was two.
    if (repeated && v.is_object() && v.size() == 1 && repeated->repeats(v.begin().key()))
      return fail(not_one_key());
    auto form = read_word(v);
    if (!form) return fail(std::move(form.error()));
    if (!from_word(form->word, out)) return fail(unknown_variant(form->word, words_of<T>()));
    if (form->unit && !form->unit->is_null()) return fail(not_unit(*form->unit));
    return {};
  } else if constexpr (Described<T>) {
    return read_record(v, out, repeated);
  } else {
    static_assert(always_false<T>, "not a record field type");
  }
}

template <class T>
bool is_empty_value(const T& v) {
  if constexpr (requires { v.empty(); }) return v.empty();
  else if constexpr (is_optional<T>::value) return !v.has_value();
  else return false;
}

}  // namespace detail

// ---------------------------------------------------------------------------- reading

// Reads any field type (a record, a list of records, ...) with the reader's messages.
template <Codable T>
Result<T> read(const json& value) {
  T out{};
  if (auto r = detail::read_value(value, out, nullptr); !r) return fail(std::move(r.error()));
  return out;
}

// The same, moving strings and JSON values out of `value` instead of copying them.
template <Codable T>
Result<T> read(json&& value) {
  T out{};
  if (auto r = detail::read_value(value, out, nullptr); !r) return fail(std::move(r.error()));
  return out;
}

// Reads a record's fields by name from an object, in declaration order (a value that is no
// object has none of them). The first field that is missing, repeated or wrong is reported
// with its key; `repeated` is what the object's text named twice, at any depth.
template <Described T>
std::expected<T, FieldError> read_named(const json& object, const RepeatedKeys* repeated = nullptr) {
  T out{};
  std::optional<FieldError> error;
  detail::each_field(T::fields.fields, [&](const auto& f, std::size_t) {
    if (repeated && repeated->repeats(f.key)) {
      error = FieldError{f.key, false, duplicate_field(f.key)};
      return false;
    }
    const json* v = find_member(object, f.key);
    if (!v) {
      if (detail::may_be_missing(f)) return true;
      error = FieldError{f.key, true, {}};
      return false;
    }
    if (auto r = detail::read_value(*v, out.*(f.member), detail::below(repeated, f.key)); !r) {
      error = FieldError{f.key, false, std::move(r.error())};
      return false;
    }
    return true;
  });
  if (error) return std::unexpected(std::move(*error));
  return out;
}

// ---------------------------------------------------------------------------- words

template <Worded E>
std::string_view word(E value) {
  for (const auto& w : record_words(value))
    if (w.value == value) return w.word;
  return record_words(value)[0].word;
}

// Exact, case-sensitive; false (and `out` unchanged) when the word is not one of E's.
template <Worded E>
bool from_word(std::string_view text, E& out) {
  for (const auto& w : record_words(E{})) {
    if (w.word == text) {
      out = w.value;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------- writing

// Any field type as JSON; records as objects with their fields in declaration order.
template <Codable T>
ordered_json to_json(const T& v) {
  if constexpr (std::is_same_v<T, json>) {
    return ordered_json(v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || detail::is_unsigned_field<T>) {
    return ordered_json(v);
  } else if constexpr (detail::is_optional<T>::value) {
    return v ? to_json(*v) : ordered_json(nullptr);
  } else if constexpr (detail::is_vector<T>::value) {
    ordered_json list = ordered_json::array();
    for (const auto& item : v) list.push_back(to_json(item));
    return list;
  } else if constexpr (Worded<T>) {
    return ordered_json(word(v));
  } else if constexpr (Described<T>) {
    ordered_json out = ordered_json::object();
    detail::each_field(T::fields.fields, [&](const auto& f, std::size_t) {
      const auto& member = v.*(f.member);
      if ((f.flags & omit_empty) && detail::is_empty_value(member)) return true;
      out[std::string(f.key)] = to_json(member);
      return true;
    });
    return out;
  } else {
    static_assert(detail::always_false<T>, "not a record field type");
  }
}

}  // namespace brontal::record
