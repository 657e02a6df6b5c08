/*
 * Runs task trees for tests and gathers their output. `Prepared` spawns a task in a session of its
 * own, `start` sends it one execution with a fresh channel, and the `Stream` at the other end
 * hands over outputs one by one or as a `Collected`. The calling thread blocks in `spawn_and_wait`
 * while coroutines do the work. Inputs come from `source`, whose node plays back a list of steps.
 */
#include "engine/tests/support/plans.h"

#include <atomic>
#include <stdexcept>

#include "engine/src/async/spawn.h"
#include "engine/src/registry.h"

namespace engine::test {
namespace {

// `execute` only reads the steps, so each execution starts again from the first.
struct Replay final : InternalPlanNode {
  std::vector<Step> steps;

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override {
    for (const Step& step : steps) {
      if (const auto* action = std::get_if<Action>(&step)) {
        (*action)(ctx);
      } else if (!co_await ctx.output.sender().send(std::get<TaskOutput>(step))) {
        // The receiver has gone. That is a normal end, not an error, and the steps left, actions
        // included, do not run.
        break;
      }
    }
    co_return {};
  }
};

// Outputs without a block, such as errors, are passed over; if no step has a block the types are
// empty.
Types types_of_first_block(const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    const auto* output = std::get_if<TaskOutput>(&step);
    if (output != nullptr && output->data() != nullptr) return *output->data()->block.meta;
  }
  return {};
}

std::string failure_text(const Error& error) {
  const auto* panic = error.as<Error::Panic>();
  if (panic == nullptr) return error_of(Result<void>(Failure(error)));
  std::string_view text = panic->message;
  // A panic may arrive with a header line and a backtrace around its message: "# head\nboom,
  // backtrace: \n..." is cut to "# head\nboom", then to "boom". Any other text stays whole.
  if (const size_t end = text.find(", backtrace: \n");
      text.starts_with("# ") && end != std::string_view::npos)
    text = text.substr(0, end).substr(text.find('\n') + 1);
  return "panic: " + std::string(text);
}

// The capacity is unlimited because nobody reads yet, and a full channel would block here for
// good. The sender dies on return, so the reader finds an end after the last output.
Receiver<TaskOutput> channel_holding(const std::vector<TaskOutput>& outputs) {
  auto [sender, receiver] = async::channel<TaskOutput>(SIZE_MAX);
  for (const TaskOutput& output : outputs) sender.blocking_send(output);
  return std::move(receiver);
}

/// The next `limit` outputs, or as many as there are. Nothing if the stream falls silent.
Async<std::optional<std::vector<TaskOutput>>> receive_up_to(Receiver<TaskOutput>& receiver, size_t limit) {
  std::vector<TaskOutput> outputs;
  while (outputs.size() < limit) {
    // The minute is for each output, not for the whole stream.
    if (!co_await receiver.ready_within(std::chrono::minutes(1))) co_return std::nullopt;
    std::optional<TaskOutput> output = receiver.try_recv();
    // Ready but with nothing to take means that the stream has ended.
    if (!output) break;
    outputs.push_back(*std::move(output));
  }
  co_return outputs;
}

// Keeps silence apart from an end: silence throws, while an ended stream gives fewer outputs than
// `limit`, perhaps none.
std::vector<TaskOutput> read_stream(Receiver<TaskOutput>& receiver, size_t limit) {
  auto outputs = async::spawn_and_wait(receive_up_to(receiver, limit));
  if (!outputs) throw std::runtime_error("the stream hangs");
  return *std::move(outputs);
}

}  // namespace

void register_tags() { register_all(); }

TaskPtr task_of(std::shared_ptr<const PlanNode> node, Tasks children, Types resultattrs) {
  // Atomic, so tasks built on several threads still get different ids. They start at 1.
  static std::atomic<uint64_t> next_id = 1;
  return std::make_shared<const Task>(Task{.task_id = next_id++,
                                           .name = "test",
                                           .plan = std::move(node),
                                           .resultattrs = std::move(resultattrs),
                                           .children = std::move(children)});
}

TaskPtr task_of(std::string_view node_json, Tasks children, Types resultattrs) {
  return task_of(parse<std::shared_ptr<const PlanNode>>(node_json), std::move(children),
                 std::move(resultattrs));
}

TaskPtr source(std::vector<Step> steps, Types resultattrs) {
  // Must come before the steps are moved into the node.
  if (resultattrs.empty()) resultattrs = types_of_first_block(steps);
  Replay replay;
  replay.steps = std::move(steps);
  return task_of(std::move(replay), {}, std::move(resultattrs));
}

TaskPtr source_of(const std::vector<DataBlock>& blocks, Types resultattrs) {
  return source({blocks.begin(), blocks.end()}, std::move(resultattrs));
}

TaskParams params_of(const std::vector<std::pair<ColumnType, Cell>>& values) {
  TaskParams params;
  for (const auto& [type, cell] : values) {
    Constant constant;
    constant.val = cell.as(type);
    constant.type = type;
    params.exec_params.emplace_back(std::move(constant));
  }
  return params;
}

PlanConfig config_with_workers(uint64_t workers) {
  PlanConfig config = TEST_CONFIG;
  config.hashjoin_concurrency = config.nestloop_concurrency = workers;
  config.aggregation_concurrency = config.sort_concurrency = workers;
  return config;
}

std::vector<DataBlock> Collected::blocks() const {
  std::vector<DataBlock> blocks;
  for (const TaskOutput& output : outputs) {
    if (output.data() != nullptr) blocks.push_back(output.data()->block);
  }
  return blocks;
}

std::vector<size_t> Collected::block_sizes() const {
  std::vector<size_t> sizes;
  for (const DataBlock& block : blocks()) sizes.push_back(block.num_rows());
  return sizes;
}

Rows Collected::rows() const { return rows_of(blocks()); }

Rows Collected::good_rows() const {
  if (const std::string failure = error(); failure != "no error") throw std::runtime_error(failure);
  return rows();
}

std::string Collected::error() const {
  std::string text;
  for (const TaskOutput& output : outputs) {
    if (output.data() != nullptr) continue;
    if (!text.empty()) text += " + ";
    // `into_data` works on a copy, so `outputs` stays whole for later calls. Failures "disk" and
    // "net" give "disk + net".
    text += failure_text(TaskOutput(output).into_data().error());
  }
  return text.empty() ? "no error" : text;
}

std::optional<TaskOutput> Stream::next() {
  std::vector<TaskOutput> outputs = read_stream(receiver_, 1);
  if (outputs.empty()) return std::nullopt;
  return std::move(outputs.front());
}

Collected Stream::rest() { return {read_stream(receiver_, SIZE_MAX)}; }

// The session is declared before `commands_` and so is ready when the spawn uses it. A
// cancellation comes after the spawn but before any execution can start.
Prepared::Prepared(TaskPtr task, const RunOptions& options)
    : session_(Session::new_with_uuid("test")),
      commands_(Task::spawn(std::move(task), std::make_shared<const PlanConfig>(options.config), session_)) {
  if (options.cancelled) session_->cancel();
}

// The result of the stop is dropped here; a test that wants it calls `stop()` itself.
Prepared::~Prepared() {
  // A test that is failing may have left the task hanging.
  if (std::uncaught_exceptions() == 0) std::ignore = stop();
}

// Reads neither `config` nor `cancelled`, which are settled by then. The channel holds two
// outputs, so a task with more to send waits until the `Stream` is read or dropped.
Stream Prepared::start(const RunOptions& options) {
  auto [sender, receiver] = async::channel<TaskOutput>(2);
  TaskArg arg{.output = std::move(sender),
              .params = options.params,
              .bound = options.bound,
              .nl_batch = options.nl_batch};
  if (options.input) arg.input = channel_holding(*options.input);
  async::spawn_and_wait(Task::exec(commands_, std::move(arg)));
  return Stream(std::move(receiver));
}

Result<void> Prepared::stop() { return async::spawn_and_wait(Task::async_stop(commands_)); }

// The temporary `Prepared` lives until the stream has been read to its end, and only then stops
// the task.
Collected run(TaskPtr task, const RunOptions& options) {
  return Prepared(std::move(task), options).execute(options);
}

}  // namespace engine::test
