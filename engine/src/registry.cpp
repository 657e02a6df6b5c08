/*
 * Fills the registries from which a written plan's type names are resolved. `register_all` is the
 * one entry point: it registers the scalar nodes, the aggregate functions and then the plan nodes,
 * together with the comparators, partition keys and series transforms that go with them.
 */
#include "engine/src/registry.h"

#include <mutex>

#include "engine/src/plan/aggregate/hashagg.h"
#include "engine/src/plan/append/append.h"
#include "engine/src/plan/hashjoin/hashjoin.h"
#include "engine/src/plan/indexscan/comparator.h"
#include "engine/src/plan/indexscan/indexscan.h"
#include "engine/src/plan/limit.h"
#include "engine/src/plan/motion/motion.h"
#include "engine/src/plan/nestloop/nestloop.h"
#include "engine/src/plan/project.h"
#include "engine/src/plan/remotescan/remotescan.h"
#include "engine/src/plan/seqscan.h"
#include "engine/src/plan/series.h"
#include "engine/src/plan/sort/plan.h"
#include "engine/src/plan/unique.h"
#include "engine/src/scalar/scalar_node.h"

namespace engine {
namespace {

void register_plan_nodes() {
  using namespace plan;
  auto& nodes = wire::registry<PlanNode>();

  // A node type must be listed in one of these calls to be in the registry. One built on
  // `InternalPlanNode` does not belong here, since it panics when asked for its tag or fields.
  nodes.add<aggregate::HashAggWorker, aggregate::SimpleHashAggregation, aggregate::FinalHashAggregation,
            aggregate::PartialHashAggregation, aggregate::PartitionedHashAggregation,
            aggregate::HugePartitionedHashAggregation, unique::Unique>();
  nodes.add<hashjoin::HashJoin, hashjoin::HJBuilderWorker, hashjoin::HJProbeWorker>();
  nodes.add<limit::Limit, project::Projection, series::Series>();
  nodes.add<seqscan::SeqScan, remotescan::RemoteScan>();
  nodes.add<indexscan::IndexScan, nestloop::Nestloop>();
  indexscan::register_comparators();
  nodes.add<append::Append, motion::Motion>();
  prune::register_partition_keys();
  nodes.add<sort::MergeSort, sort::LocalSort, sort::GlobalSort>();
  // Transforms implement another interface than `PlanNode`, so they go into a registry of their
  // own.
  wire::registry<series::SeriesTransform>().add<series::Modular, series::RandomInteger>();
}

}  // namespace

void register_all() {
  static std::once_flag once;
  // Threads that arrive during the first run wait for it to finish, so on return from any call the
  // registration is complete.
  std::call_once(once, [] {
    scalar::register_scalar_nodes();
    plan::aggregate::register_aggregate_functions();
    register_plan_nodes();
  });
}

}  // namespace engine
