#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/src/plan_node.h"

namespace engine::plan::series {

/// A function that a `Series` applies to each of its values.
struct SeriesTransform : wire::Tagged {
  static constexpr wire::Interface INTERFACE{"SeriesTransform", "transform"};

  virtual int32_t transform(int32_t value) const = 0;
};

/// Makes five groups, or nine around zero.
struct Modular final : wire::Implements<Modular, SeriesTransform> {
  static constexpr auto record = wire::record("Modular");

  int32_t transform(int32_t value) const override { return value % 5; }
};

/// Scatters the values, and keeps them distinct.
struct RandomInteger final : wire::Implements<RandomInteger, SeriesTransform> {
  static constexpr auto record = wire::record("RandomInteger");

  int32_t transform(int32_t value) const override {
    return static_cast<int32_t>(static_cast<uint32_t>(value) * 1664525U);
  }
};

/// One INT4 column of the integers from `from` up to, but not including, `to`, in blocks of 4096 rows. A
/// consumer that stops reading ends it, with success.
struct Series final : PlanNodeOf<Series> {
  int32_t from = 0;
  int32_t to = 0;
  std::optional<std::shared_ptr<const SeriesTransform>> transform;

  static constexpr auto record =
      wire::record("Series", field("from", &Series::from), field("to", &Series::to),
                   field("transform", &Series::transform));

  Async<Result<void>> execute(PlanExecuteContext& ctx) const override;

 private:
  DataBlock make_block(int32_t first, int32_t rows) const;
};

}  // namespace engine::plan::series
