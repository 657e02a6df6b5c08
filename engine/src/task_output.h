#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/src/async/channel.h"
#include "engine/src/column/datablock.h"
#include "engine/src/error.h"

namespace engine {

/// One item of a task's result stream. Between executors it travels as a frame:
///
///     Data     0, the extra word in 8 bytes (little-endian), the block in its binary form
///     Error    1, a length in 8 bytes (big-endian), the error as JSON
///     Message  2, a length in 8 bytes (big-endian), UTF-8 text
class TaskOutput {
 public:
  struct Data {
    DataBlock block;
    /// The producer's own tag for the block; 0 is none.
    uint64_t extra = 0;
  };
  /// The report of a caught panic.
  struct Message {
    std::string text;
  };

  TaskOutput(DataBlock block) : item_(Data{std::move(block)}) {}
  TaskOutput(Data data) : item_(std::move(data)) {}
  TaskOutput(Error error) : item_(std::move(error)) {}
  TaskOutput(Message message) : item_(std::move(message)) {}

  /// Each is null if the item is of another kind.
  Data* data() { return std::get_if<Data>(&item_); }
  const Data* data() const { return std::get_if<Data>(&item_); }
  const Error* error() const { return std::get_if<Error>(&item_); }
  const Message* message() const { return std::get_if<Message>(&item_); }

  /// The item as its consumer takes it: an error fails as itself, a message as `Error::Panic`.
  Result<Data> into_data() &&;

  /// Appends one frame to `frame`.
  Result<void> generic_write(std::string& frame) const;

  /// Reads the frame at the front of `bytes`, and moves `bytes` past it. An unknown tag is an error, as is a
  /// data frame without a block. It takes an empty DECIMAL that is not NULL in any column.
  static Result<TaskOutput> generic_read(std::string_view& bytes);
  /// The same for a frame from another executor, which may hold an empty DECIMAL that is not NULL only in
  /// the columns of an ordinary block that `empty_decimals` marks (see `SentLayout`).
  static Result<TaskOutput> generic_read(std::string_view& bytes, const std::vector<bool>& empty_decimals);

 private:
  std::variant<Data, Error, Message> item_;
};

/// Runs `operation` detached, for a node that works outside its `execute`. Its error or its panic is sent on
/// `output`, so that a stream which it cuts short cannot pass for a complete one.
void spawn_reporting(Async<Result<void>> operation, Sender<TaskOutput> output);

}  // namespace engine
