#include "common/record.hpp"

namespace brontal::record::detail {

std::string too_long(std::size_t size) {
  return "invalid length " + std::to_string(size) + ", expected fewer elements in array";
}

std::string too_short(std::size_t size, std::string_view name, std::size_t fields) {
  return "invalid length " + std::to_string(size) + ", expected struct " + std::string(name) + " with " +
         std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

std::string not_a_struct(const json& value, std::string_view name) {
  return invalid_type(value, "struct " + std::string(name));
}

Result<std::uint64_t> read_unsigned(const json& v, std::uint64_t max, std::string_view type_name) {
  auto out_of_range = [&](const std::string& n) {
    return fail("invalid value: integer `" + n + "`, expected " + std::string(type_name));
  };
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) return out_of_range(std::to_string(n));
    return n;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return out_of_range(std::to_string(n));
    return static_cast<std::uint64_t>(n);
  }
  return fail(invalid_type(v, type_name));
}

Result<WordForm> read_word(const json& v) {
  if (v.is_string()) return WordForm{v.get_ref<const std::string&>(), nullptr};
  if (v.is_object()) {
    if (v.size() != 1) return fail("invalid value: map, expected map with a single key");
    auto it = v.begin();
    return WordForm{it.key(), &it.value()};
  }
  return fail(invalid_type(v, "string or map"));
}

std::string not_unit(const json& value) { return invalid_type(value, "unit"); }

}  // namespace brontal::record::detail
