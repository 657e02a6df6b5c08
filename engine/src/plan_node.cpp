#include "engine/src/plan_node.h"

#include "engine/src/bounds.h"
#include "engine/src/instrument.h"
#include "engine/src/session.h"

namespace engine {
namespace {

[[noreturn]] void has_no_written_form(std::string_view name) {
  panic(
      "internal error: entered unreachable code: {} operator is only used internally and cannot be "
      "serialized/deserialized",
      name);
}

}  // namespace

Async<Result<void>> InstrumentedSender::instrumented_send_extra(DataBlock block, uint64_t extra) {
  if (abort_ != nullptr && abort_->is_raised()) co_return cancelled();
  if (instrument_ != nullptr) instrument_->trace_send(block);
  if (!co_await sender_.send(TaskOutput::Data{std::move(block), extra})) co_return fail("channel closed");
  co_return {};
}

Result<bool> InstrumentedSender::instrumented_blocking_send(DataBlock block) {
  if (abort_ != nullptr && abort_->is_raised()) return cancelled();
  if (instrument_ != nullptr) instrument_->trace_send(block);
  return sender_.blocking_send(TaskOutput::Data{std::move(block)});
}

Result<void> PlanExecuteContext::check_cancelled() const {
  if (session->is_canceled() || (abort != nullptr && abort->is_raised())) return cancelled();
  return {};
}

const Sender<TaskCmd>& PlanExecuteContext::child(size_t index) const {
  check_index(index, task.children.size());
  return children[index];
}

const Task& PlanExecuteContext::child_task(size_t index) const {
  check_index(index, task.children.size());
  return *task.children[index];
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the overrides are coroutines, which keep the batch.
Async<Result<void>> PlanNode::execute_batch(NLJoinBatch /*batch*/, PlanExecuteContext& ctx) const {
  panic("not implemented: '{}' execute_batch(..)", ctx.task.name);
}

Async<Result<void>> PlanNode::stop(const PlanConfig& /*config*/, Session& /*session*/, StateSlot& /*state*/,
                                   const Stopper& /*stopper*/) const {
  co_return {};
}

std::string_view InternalPlanNode::tag_name() const { has_no_written_form(name_); }

wire::RecordView InternalPlanNode::fields() const { has_no_written_form(name_); }

}  // namespace engine
