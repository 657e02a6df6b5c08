/*
 * Carries the items of a result stream between executors as frames, and reports the end of
 * detached work on such a stream. Writing and reading share one layout, a tag byte and an 8-byte
 * word followed by the body, so a change to one side needs the same change to the other. Both
 * public readers go through `read_frame` and differ only in which columns may hold empty DECIMALs.
 * A received error is a successful read of an error item; a failed read means that the frame
 * itself is malformed.
 */
#include "engine/src/task_output.h"

#include <bit>

#include "engine/src/async/spawn.h"
#include "engine/src/column/column_io.h"
#include "engine/src/error_record.h"
#include "engine/src/log.h"
#include "engine/src/wire/text.h"

namespace engine {
namespace {

// The values are the tag bytes on the wire, so reordering them would make executors misread each
// other.
enum class FrameTag : uint8_t { Data, Error, Message };

// Words are copied to and from memory as they are, and the text length is swapped on the
// assumption that the native order is little-endian.
static_assert(std::endian::native == std::endian::little);

void write_frame_head(std::string& frame, FrameTag tag, uint64_t word) {
  frame.push_back(static_cast<char>(tag));
  frame.append(reinterpret_cast<const char*>(&word), sizeof word);
}

void write_text_frame(std::string& frame, FrameTag tag, std::string_view text) {
  // A text of 5 bytes gets a length of seven zero bytes and then 05, and the whole frame takes 1 +
  // 8 + 5 = 14 bytes.
  write_frame_head(frame, tag, std::byteswap(uint64_t{text.size()}));
  frame.append(text);
}

template <class T>
Result<T> read_plain(column::ByteSource& source) {
  T value{};
  TRY(source.read(&value, sizeof value));
  return value;
}

Result<std::string> read_frame_text(column::ByteSource& source) {
  const uint64_t size = std::byteswap(TRY(read_plain<uint64_t>(source)));
  // Checked before the string is allocated, so that a corrupt length cannot ask for far more
  // memory than the frame could fill.
  if (size > source.remaining()) return fail("failed to fill whole buffer");
  std::string text(size, '\0');
  TRY(source.read(text.data(), size));
  return text;
}

Result<void> check_message_text(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const wire::Character character = wire::first_character(text.substr(at));
    if (!character.valid) {
      const auto lead = static_cast<uint8_t>(text[at]);
      // Bytes C2 to F4 begin a multi-byte character. Such a lead whose bad sequence runs to the
      // very end of the text was cut off; anywhere else the bytes are wrong in themselves.
      const bool cut_short = lead >= 0xC2 && lead <= 0xF4 && at + character.size == text.size();
      if (cut_short) return fail("incomplete utf-8 byte sequence from index {}", at);
      return fail("invalid utf-8 sequence of {} bytes from index {}", character.size, at);
    }
    at += character.size;
  }
  return {};
}

/// `empty_decimals` marks the columns of an ordinary block that may hold empty DECIMALs; null marks every
/// column of any block.
Result<TaskOutput> read_frame(column::ByteSource& source, const std::vector<bool>* empty_decimals) {
  static const std::vector<bool> NONE;
  // `FrameTag` has a fixed underlying type, so it can hold any byte, and an unknown one such as 3
  // falls through to the error at the end.
  const FrameTag tag = TRY(read_plain<FrameTag>(source));
  switch (tag) {
    case FrameTag::Data: {
      // Read ahead of the block because it decides how the block is read: with 0 the caller's
      // marks apply, with any other value no column is marked.
      const uint64_t extra = TRY(read_plain<uint64_t>(source));
      // The DISTINCT tuples hold the argument and the group columns, never a partial sum.
      std::optional<DataBlock> block =
          empty_decimals == nullptr
              ? TRY(DataBlock::from_reader(source))
              : TRY(DataBlock::from_reader(source, extra == 0 ? *empty_decimals : NONE));
      if (!block) return fail("a data frame holds no block");
      return TaskOutput::Data{*std::move(block), extra};
    }
    case FrameTag::Error: {
      const std::string json = TRY(read_frame_text(source));
      return TaskOutput(TRY(error_from_json(json)));
    }
    case FrameTag::Message: {
      std::string text = TRY(read_frame_text(source));
      TRY(check_message_text(text));
      return TaskOutput::Message{std::move(text)};
    }
  }
  return fail("unknown frame tag {}", std::to_underlying(tag));
}

Async<void> run_and_report(Async<Result<void>> operation, Sender<TaskOutput> output) {
  // Filled in the handler but sent after it, since `co_await` is not allowed there. An operation
  // that succeeds sends nothing and just drops its sender.
  std::optional<TaskOutput> report;
  try {
    if (const Result<void> result = co_await operation; !result) report = result.error();
  } catch (...) {
    report = TaskOutput::Message{decorate_error(std::current_exception())};
    LOG_ERROR("engine::task", "spawned operation, catch error: {}", report->message()->text);
  }
  if (report) co_await output.send(*std::move(report));
}

}  // namespace

Result<TaskOutput::Data> TaskOutput::into_data() && {
  if (Data* held = data()) return std::move(*held);
  // The item is always one of three kinds, so when it is neither data nor an error, `message()` is
  // not null.
  return Failure(error() != nullptr ? *error() : Error(Error::Panic{message()->text}));
}

Result<void> TaskOutput::generic_write(std::string& frame) const {
  if (const Data* held = data()) {
    // The head is appended before the block is written, so if the block fails, `frame` keeps a
    // partial frame. An error that cannot be put into JSON fails before anything is appended.
    write_frame_head(frame, FrameTag::Data, held->extra);
    column::StringSink sink(frame);
    TRY(held->block.generic_write(sink));
  } else if (error() != nullptr) {
    write_text_frame(frame, FrameTag::Error, TRY(error_to_json(*error())));
  } else {
    // A panic may quote bytes of a row, and the reader takes only UTF-8.
    write_text_frame(frame, FrameTag::Message, wire::to_utf8_lossy(message()->text));
  }
  return {};
}

Result<TaskOutput> TaskOutput::generic_read(std::string_view& bytes) {
  column::StringSource source(bytes);
  Result<TaskOutput> output = read_frame(source, nullptr);
  // Done whether or not the read succeeded, so after a failure `bytes` need not stand at the start
  // of a frame.
  bytes = source.rest();
  return output;
}

Result<TaskOutput> TaskOutput::generic_read(std::string_view& bytes,
                                            const std::vector<bool>& empty_decimals) {
  column::StringSource source(bytes);
  Result<TaskOutput> output = read_frame(source, &empty_decimals);
  bytes = source.rest();
  return output;
}

void spawn_reporting(Async<Result<void>> operation, Sender<TaskOutput> output) {
  async::spawn(run_and_report(std::move(operation), std::move(output)));
}

}  // namespace engine
