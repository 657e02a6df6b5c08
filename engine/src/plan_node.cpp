/*
 * Checks the blocks that a task sends against what their reader accepts, and gives plan nodes
 * their default behaviour. A `SentLayout` starts from `rows`, may be carried upward by `through`
 * and merged by `add`, and `check_outgoing` then measures a block against it. The extra word picks
 * the path: 0 means plain rows of the task's own columns, and another value means DISTINCT tuples,
 * which `check_tuples` matches by tag. The senders look at the abort flag, then trace the block,
 * then move it into the channel.
 */
#include "engine/src/plan_node.h"

#include <fmt/format.h>

#include "engine/src/bounds.h"
#include "engine/src/column/column_io.h"
#include "engine/src/instrument.h"
#include "engine/src/scalar/variable.h"
#include "engine/src/session.h"

namespace engine {
namespace {

// `[[noreturn]]` is what lets `tag_name` and `fields` end in this call without returning a value.
[[noreturn]] void has_no_written_form(std::string_view name) {
  panic(
      "internal error: entered unreachable code: {} operator is only used internally and cannot be "
      "serialized/deserialized",
      name);
}

/// A block of rows has the columns that the task declares, with values that its reader takes in each.
Result<void> check_rows(const Task& task, const SentLayout& layout, const DataBlock& block) {
  const std::optional<column::LayoutFault> fault = column::layout_fault(block.columns, task.resultattrs);
  // A wrong count is told apart first, because its message gives two totals, while the one below
  // names a single column and its types.
  if (fault && fault->of_count()) {
    return fail("task {} sent a block of {} columns where it declares {}", task.to_string(), fault->columns,
                fault->expected_columns);
  }
  if (fault) {
    return fail("task {} sent column {} as {} where it declares {}", task.to_string(), fault->column,
                fault->type, fault->expected_type);
  }
  for (size_t i = 0; i < block.columns.size(); ++i) {
    // The flags may be fewer than the block's columns, and a column past their end gets no
    // allowance.
    const bool empties = i < layout.empty_decimals.size() && layout.empty_decimals[i];
    if (const Result<void> values = column::check_values(block.columns[i], empties); !values)
      return fail("task {} sent column {}, where {}", task.to_string(), i + 1, values.error().detail());
  }
  return {};
}

}  // namespace

// The vector starts with every flag false and `distinct_tuples` stays empty, so nothing beyond
// plain rows is allowed.
SentLayout SentLayout::rows(size_t columns) { return {.empty_decimals = std::vector<bool>(columns)}; }

SentLayout SentLayout::through(const std::optional<Exprs>& targets, size_t columns) && {
  // The old flags move to `below` while the member becomes an all-false vector of the new width,
  // so the loop never reads a flag that it has just written. With flags {false, true} and targets
  // of column 2 followed by a sum, the result is {true, false}.
  std::vector<bool> below = std::exchange(empty_decimals, std::vector<bool>(columns));
  const auto allowed = [&](size_t attrno) {
    // `attrno` counts from 1. Without the first test, 0 would wrap around in the subtraction and
    // index far outside the vector.
    return attrno >= 1 && attrno <= below.size() && below[attrno - 1];
  };
  for (size_t i = 0; i < columns; ++i) {
    if (!targets) {
      empty_decimals[i] = allowed(i + 1);
    } else if (i < targets->size()) {
      // A target that computes something is no `Variable`, so the cast gives null and the flag
      // stays false. Result columns beyond the target list also stay false.
      const auto* variable = (*targets)[i]->as<Variable>();
      empty_decimals[i] = variable != nullptr && allowed(variable->attrno);
    }
  }
  // `distinct_tuples` was not touched above and leaves with the object, which the caller has given
  // up by calling this on an rvalue.
  return std::move(*this);
}

void SentLayout::add(SentLayout other) {
  // Widening fills with false, so the shorter side allows nothing in the added columns: {true}
  // joined with {false, true} gives {true, true}.
  if (other.empty_decimals.size() > empty_decimals.size()) empty_decimals.resize(other.empty_decimals.size());
  for (size_t i = 0; i < other.empty_decimals.size(); ++i)
    empty_decimals[i] = empty_decimals[i] || other.empty_decimals[i];
  // Tuples are appended without looking for duplicates, so one tag can occur several times,
  // perhaps with different types.
  std::ranges::move(other.distinct_tuples, std::back_inserter(distinct_tuples));
}

Result<void> SentLayout::check_tuples(const DataBlock& block, uint64_t extra, size_t task_columns,
                                      std::string_view sender) const {
  // Several layouts may share the tag, and one that fits is enough. A mismatch is therefore only
  // remembered, and the first one is reported if no later layout fits.
  std::optional<column::LayoutFault> first_fault;
  for (const TupleLayout& layout : distinct_tuples) {
    if (layout.tag != extra) continue;
    const std::optional<column::LayoutFault> fault = column::layout_fault(block.columns, layout.types);
    if (!fault) return {};
    if (!first_fault) first_fault = fault;
  }
  if (first_fault && first_fault->of_count()) {
    return fail("{} sent a block of {} columns under the extra word {}, whose DISTINCT tuples have {}",
                sender, first_fault->columns, extra, first_fault->expected_columns);
  }
  if (first_fault) {
    return fail("{} sent column {} as {} under the extra word {}, whose DISTINCT tuples have {} there",
                sender, first_fault->column, first_fault->type, extra, first_fault->expected_type);
  }
  // From here on no layout has this tag. The word is read as a column number counted from 1: for a
  // task of 3 columns, 4 stops here, while 2 goes on to the messages below, the last of which
  // names that column.
  if (extra > task_columns) {
    return fail("{} sent a block with the extra word {} for a task of {} columns", sender, extra,
                task_columns);
  }
  if (distinct_tuples.empty()) {
    return fail("{} sent a block with the extra word {} for a task that sends no DISTINCT tuples", sender,
                extra);
  }
  return fail("{} sent a block with the extra word {}, though column {} of its task is no DISTINCT aggregate",
              sender, extra, extra);
}

Result<void> check_outgoing(const Task& task, const SentLayout& layout, const TaskOutput::Data& data) {
  const DataBlock& block = data.block;
  // Lengths are compared before any check of types or values, and for both kinds of block.
  for (const Column& column : block.columns) {
    if (column.len() != block.num_rows()) {
      return fail("task {} sent a block with columns of {} and of {} rows", task.to_string(),
                  block.num_rows(), column.len());
    }
  }
  // `instrumented_send` passes 0, so blocks sent through it are held to the task's declared
  // columns.
  if (data.extra == 0) return check_rows(task, layout, block);
  TRY(layout.check_tuples(block, data.extra, task.resultattrs.size(),
                          fmt::format("task {}", task.to_string())));
  // The tuples are of the argument and the group columns, never a partial sum.
  for (size_t i = 0; i < block.columns.size(); ++i) {
    if (const Result<void> values = column::check_values(block.columns[i], false); !values) {
      return fail("task {} sent column {} under the extra word {}, where {}", task.to_string(), i + 1,
                  data.extra, values.error().detail());
    }
  }
  return {};
}

Async<Result<void>> InstrumentedSender::instrumented_send_extra(DataBlock block, uint64_t extra) {
  if (abort_ != nullptr && abort_->is_raised()) co_return cancelled();
  // Tracing has to precede the send, which moves the block away. A block is thus traced even if
  // the channel then proves closed.
  if (instrument_ != nullptr) instrument_->trace_send(block);
  if (!co_await sender_.send(TaskOutput::Data{std::move(block), extra})) co_return fail("channel closed");
  co_return {};
}

Result<bool> InstrumentedSender::instrumented_blocking_send(DataBlock block) {
  if (abort_ != nullptr && abort_->is_raised()) return cancelled();
  if (instrument_ != nullptr) instrument_->trace_send(block);
  // A closed channel comes back as the value false here, where `instrumented_send_extra` turns it
  // into a failure.
  return sender_.blocking_send(TaskOutput::Data{std::move(block)});
}

Result<void> PlanExecuteContext::check_cancelled() const {
  // The session's flag covers the whole session, and `abort` only a worker's group, so either one
  // ends the work. Tasks that are not workers have a null `abort`.
  if (session->is_canceled() || (abort != nullptr && abort->is_raised())) return cancelled();
  return {};
}

const Sender<TaskCmd>& PlanExecuteContext::child(size_t index) const {
  // The index is checked against the task's child list, not the span, so `children` must hold a
  // channel for each entry of that list.
  check_index(index, task.children.size());
  return children[index];
}

const Task& PlanExecuteContext::child_task(size_t index) const {
  check_index(index, task.children.size());
  return *task.children[index];
}

SentLayout PlanNode::sent_layout(const Task& task) const { return SentLayout::rows(task.resultattrs.size()); }

// NOLINTNEXTLINE(performance-unnecessary-value-param): the overrides are coroutines, which keep the batch.
Async<Result<void>> PlanNode::execute_batch(NLJoinBatch /*batch*/, PlanExecuteContext& ctx) const {
  // Nothing here is awaited or co-returned, so this is a plain function and the panic comes at the
  // call, not when the result is awaited.
  panic("not implemented: '{}' execute_batch(..)", ctx.task.name);
}

Async<Result<void>> PlanNode::stop(const PlanConfig& /*config*/, Session& /*session*/, StateSlot& /*state*/,
                                   const Stopper& /*stopper*/) const {
  co_return {};
}

std::string_view InternalPlanNode::tag_name() const { has_no_written_form(name_); }

wire::RecordView InternalPlanNode::fields() const { has_no_written_form(name_); }

}  // namespace engine
