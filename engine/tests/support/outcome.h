#pragma once

#include <stdexcept>
#include <string>

#include "engine/src/error.h"

/// Turns the three ways in which a call can end into something that a test can compare.
namespace engine::test {

/// The value of a result that must be good. An error fails the test with its text.
template <class T>
T must(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().to_string());
  return *std::move(result);
}

/// The detail of an `InternalErr`, the text of another error, or "no error".
template <class T>
std::string error_of(const Result<T>& result) {
  if (result) return "no error";
  const auto* internal = result.error().template as<Error::InternalErr>();
  return internal != nullptr ? internal->detail : result.error().to_string();
}

/// The message of the panic that `work` raises, or "no panic".
template <class Work>
std::string panic_of(Work&& work) {
  try {
    static_cast<void>(work());
  } catch (const PanicException& panic) {
    return panic.message();
  }
  return "no panic";
}

}  // namespace engine::test
