#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/src/plan_node.h"

namespace engine::plan {

/// How a node starts one of its children.
struct ChildStart {
  size_t index = 0;
  /// The most rows that the node will need. A wrong one truncates a sort.
  std::optional<uint64_t> bound;
  /// The child's channel holds `channel_size` outputs for each of this many consumers.
  size_t consumers = 1;
  /// In place of that capacity.
  std::optional<size_t> capacity;
  /// In place of the execution's own parameters.
  const TaskParams* params = nullptr;
};

/// Starts one execution of a child, and returns its raw stream. Most nodes want an `InputReader` instead.
Async<Receiver<TaskOutput>> start_child(const PlanExecuteContext& ctx, ChildStart how = {});

/// Reads a node's input to its end, within one `execute`:
///
///     InputReader input = co_await InputReader::of_child(ctx);
///     while (auto data = CO_TRY(co_await input.next())) ...
///
/// Dropping it early makes the producer's next send fail.
class InputReader {
 public:
  static Async<InputReader> of_child(PlanExecuteContext& ctx, ChildStart how = {});

  /// Reads `ctx.input`, which stays in the context. Panics if there is none.
  explicit InputReader(PlanExecuteContext& ctx);
  InputReader(PlanExecuteContext& ctx, Receiver<TaskOutput> stream) : ctx_(ctx), own_(std::move(stream)) {}

  /// The next block, or nothing once the input is complete. It fails with an error that arrives, with `Panic`
  /// for a message, and with `TaskCancel` if an item arrives in a cancelled session. A worker whose group has
  /// been aborted gets `TaskCancel` too, never the end, so it cannot take a part of its input for the whole.
  Async<Result<std::optional<TaskOutput::Data>>> next();

 private:
  PlanExecuteContext& ctx_;
  Receiver<TaskOutput> own_;
};

}  // namespace engine::plan
