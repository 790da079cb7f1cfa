// The one shape of an error vocabulary's table: each value of an error enum
// with the code the web application is answered with and its HTTP status.
// A table lists the values in their declaration order, so that a value
// indexes its own row; is_in_enum_order lets the table's file check that at
// compile time. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velumora {

template <typename E>
struct ErrorEntry {
  E error;
  std::string_view code;  // lower-case words joined by "_"
  uint16_t status;
};

// True when row i holds the value i, for every row: use with static_assert,
// together with a check that the last value has the last row.
template <typename E, size_t N>
constexpr bool is_in_enum_order(const std::array<ErrorEntry<E>, N>& table) {
  for (size_t i = 0; i < N; ++i) {
    if (static_cast<size_t>(table[i].error) != i) return false;
  }
  return true;
}

template <typename E, size_t N>
constexpr const ErrorEntry<E>& error_entry(const std::array<ErrorEntry<E>, N>& table, E error) {
  return table[static_cast<size_t>(error)];
}

}  // namespace velumora
