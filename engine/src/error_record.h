#pragma once

#include <string>
#include <string_view>

#include "engine/src/error.h"

/// An `Error` as it travels between executors: {"TaskCancel":{}}, {"Panic":{"message":"..."}} and so on.
namespace engine {

/// Resolves the symbols of an `InternalErr`'s stack trace, which is slow.
Result<std::string> error_to_json(const Error& error);

Result<Error> error_from_json(std::string_view text);

}  // namespace engine
