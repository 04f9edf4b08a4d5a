#pragma once
// What a field table accepts, as data: the shape of a record's JSON form, for tools that describe
// the records to another language (the page's command map is generated from it).
#include <string_view>
#include <vector>

#include "common/record.hpp"

namespace brontal::record {

struct Shape {
  enum class Kind { String, Bool, Number, Json, Nullable, List, Record, Words };
  Kind kind = Kind::Json;
  std::string_view name;              // Record: the table's name
  std::vector<Shape> items;           // Nullable, List: the one item; Record: each field's value
  std::vector<std::string_view> keys;  // Record: each field's key, in declaration order
  std::vector<bool> may_be_missing;    // Record: whether each field may be left out
  std::vector<std::string_view> words;  // Words: the enumeration's words
};

template <Codable T>
Shape shape_of() {
  Shape s;
  if constexpr (std::is_same_v<T, std::string>) {
    s.kind = Shape::Kind::String;
  } else if constexpr (std::is_same_v<T, bool>) {
    s.kind = Shape::Kind::Bool;
  } else if constexpr (detail::is_unsigned_field<T>) {
    s.kind = Shape::Kind::Number;
  } else if constexpr (std::is_same_v<T, json>) {
    s.kind = Shape::Kind::Json;
  } else if constexpr (detail::is_optional<T>::value) {
    s.kind = Shape::Kind::Nullable;
    s.items.push_back(shape_of<typename T::value_type>());
  } else if constexpr (detail::is_vector<T>::value) {
    s.kind = Shape::Kind::List;
    s.items.push_back(shape_of<typename T::value_type>());
  } else if constexpr (Worded<T>) {
    s.kind = Shape::Kind::Words;
    s.words = detail::words_of<T>();
  } else {
    s.kind = Shape::Kind::Record;
    s.name = T::fields.name;
    detail::each_field(T::fields.fields, [&](const auto& f, std::size_t) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      s.keys.push_back(f.key);
      s.may_be_missing.push_back(detail::may_be_missing(f));
      s.items.push_back(shape_of<M>());
      return true;
    });
  }
  return s;
}

}  // namespace brontal::record
