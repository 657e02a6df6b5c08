#pragma once

#include <fmt/core.h>

#include <cstring>

#include "engine/src/foreign_executor/protocol.h"
#include "engine/src/registry.h"

/// Requests for the simplest plan, for the tests and the benchmark of the service.
namespace engine::test {

/// A `Series` of `rows` rows, in a session of this name.
inline foreign_executor::ForeignPrepareRequest prepare_series(int32_t rows, std::string session) {
  register_all();
  return {fmt::format(R"({{"task_id":1,"name":"series","plan":{{"type":"Series","from":0,"to":{}}},)"
                      R"("resultattrs":["INT4"],"children":[],"paramset":[],"extern_paramset":[]}})",
                      rows),
          R"({"instrument":false,"batch_size":1,"hashjoin_concurrency":1,"nestloop_concurrency":1,)"
          R"("aggregation_concurrency":1,"sort_concurrency":1,"channel_size":1})",
          std::move(session)};
}

/// The id in the reply to a Prepare, or 0, which no task has.
inline uint64_t task_id_of(const foreign_executor::ForeignResponse& prepared) {
  uint64_t id = 0;
  if (prepared.body.view().size() == sizeof id) std::memcpy(&id, prepared.body.view().data(), sizeof id);
  return id;
}

inline foreign_executor::ForeignExecRequest execute_request(uint64_t id) {
  return {id, R"({"exec_params":[],"extern_params":[]})", foreign_executor::ForeignExecRequest::NO_BOUND};
}

}  // namespace engine::test
