#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/src/plan/indexscan/comparator.h"
#include "engine/src/plan/indexscan/strategy.h"

namespace engine::plan::indexscan {

class ScanRanges;

/// One condition on an index: `column IN (arguments)` for `BTEqual`, and otherwise a comparison of one
/// column, or of a row of several, with as many arguments. It speaks of values, whichever way the index runs.
struct IndexScanKey {
  /// Positions among the index's columns, from 1.
  std::vector<uint64_t> attnos;
  /// The types of those columns.
  std::vector<ColumnType> typs;
  BTStrategy strategy = BTStrategy::BTEqual;
  Exprs arguments;

  static constexpr auto record =
      wire::record("IndexScanKey", field("attnos", &IndexScanKey::attnos), field("typs", &IndexScanKey::typs),
                   field("strategy", &IndexScanKey::strategy), field("arguments", &IndexScanKey::arguments));
};

/// The conditions of an index scan, all of which a row must meet.
struct ScanKeys {
  /// In the order of their first columns.
  std::vector<IndexScanKey> scankeys;
  /// One for each column of the index, as far as two values of it are ever compared.
  std::vector<std::shared_ptr<const ScanKeyComparator>> comparators;

  static constexpr auto record = wire::record("ScanKeys", field("scankeys", &ScanKeys::scankeys),
                                              field("comparators", &ScanKeys::comparators));

  /// Fails unless every key is complete, and within an index of this many columns.
  Result<void> check(size_t index_columns) const;

  /// Refills `ranges` from keys that have passed `check`. The ranges do not overlap, and hold every row that
  /// meets the keys. They may hold others too, which only the scan's `quals` remove: keys behind the first
  /// column without an equality are not used, an upper bound alone lets NULL in, and an IN-list on a column
  /// of which the index holds a prefix is read from its least value to its greatest.
  Result<void> eval_scan_ranges(const ScalarExecState& state, ScanRanges& ranges) const;
};

}  // namespace engine::plan::indexscan
