/*
 * Starts a child task and reads its output stream. start_child opens the channel, runs the child
 * with the sending end and returns the receiving end; an InputReader then draws from that stream,
 * or from the context's input if it holds none of its own.
 */
#include "engine/src/plan/utils/input.h"

namespace engine::plan {

Async<Receiver<TaskOutput>> start_child(const PlanExecuteContext& ctx, ChildStart how) {
  size_t capacity = 0;
  // Saturates on overflow, so a huge product cannot wrap round to a tiny capacity.
  if (__builtin_mul_overflow(ctx.config->channel_size, how.consumers, &capacity)) capacity = SIZE_MAX;
  auto [sender, receiver] = async::channel<TaskOutput>(how.capacity.value_or(capacity));
  const TaskParams& params = how.params != nullptr ? *how.params : ctx.params;
  co_await Task::exec(ctx.child(how.index),
                      {.output = std::move(sender), .params = params, .bound = how.bound});
  co_return std::move(receiver);
}

Async<InputReader> InputReader::of_child(PlanExecuteContext& ctx, ChildStart how) {
  co_return InputReader(ctx, co_await start_child(ctx, how));
}

InputReader::InputReader(PlanExecuteContext& ctx) : ctx_(ctx) {
  if (!ctx.input) panic("task \"{}\" was started without an input", ctx.task.to_string());
}

Async<Result<std::optional<TaskOutput::Data>>> InputReader::next() {
  std::optional<TaskOutput> item = co_await (own_ ? own_ : ctx_.input).recv();
  if (!item) {
    // An aborted producer also closes its stream, so the end counts as complete only if no abort
    // is raised.
    if (ctx_.abort != nullptr && ctx_.abort->is_raised()) co_return cancelled();
    co_return std::nullopt;
  }
  CO_TRY(ctx_.check_cancelled());
  co_return std::move(*item).into_data();
}

}  // namespace engine::plan
