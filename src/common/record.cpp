/*
 * Words the refusals for records and enumerations, and splits an enumeration value into its word
 * and the value beside it, leaving the check of both to the caller.
 */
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

// The returned word is a view into v, and unit points there too, so v must outlive the form.
Result<WordForm> read_word(const json& v) {
  if (v.is_string()) return WordForm{v.get_ref<const std::string&>(), nullptr};
  if (v.is_object()) {
    if (v.size() != 1) return fail(not_one_key());
    auto it = v.begin();
    return WordForm{it.key(), &it.value()};
  }
  return fail(invalid_type(v, "string or map"));
}

std::string not_unit(const json& value) { return invalid_type(value, "unit"); }

std::string not_one_key() { return "invalid value: map, expected map with a single key"; }

}  // namespace brontal::record::detail
