#pragma once

#include <optional>
#include <vector>

#include "engine/src/plan/sort/layout.h"

namespace engine::plan::sort {

/// A bound behind which rows are known not to be wanted. It looks at the first key group alone, because the
/// bytes behind a tie-break decide nothing by themselves.
class Threshold {
 public:
  explicit Threshold(const SortLayout& layout)
      : layout_(layout), threshold_len_(layout.groups.front().size) {}

  /// These two move the bound to the key of a row, if there is none yet or if that is the way it moves.
  void lower_to(const Keys& keys, size_t row);
  void raise_to(const Keys& keys, size_t row);
  /// Lowers it to the bound of `other`, which is left without one.
  void lower_to(Threshold& other);

  /// Those of the first `rows` rows that do not lie behind the bound, in order.
  std::vector<RowId> passing(const Keys& keys, size_t rows) const;

 private:
  int compare(const Keys& keys, size_t row) const;
  void set(const Keys& keys, size_t row);

  const SortLayout& layout_;
  size_t threshold_len_;
  std::optional<Keys> key_;
};

}  // namespace engine::plan::sort
