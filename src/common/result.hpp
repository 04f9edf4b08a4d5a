#pragma once
// Errors cross module borders as values: a result or one error text.
#include <expected>
#include <string>
#include <utility>

namespace brontal {

template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace brontal
