#pragma once

#include <cstdint>
#include <string>

#include "engine/src/scalar/constant.h"
#include "engine/src/wire/wire.h"

namespace engine::plan::indexscan {

/// Orders the values of one key column, as an ascending index does. Any number of threads may use one.
struct ScanKeyComparator : wire::Tagged {
  static constexpr wire::Interface INTERFACE{"ScanKeyComparator"};

  /// Negative, zero or positive as `a` sorts before, with or after `b`. Values of another kind are an error.
  /// Neither may be NULL.
  virtual Result<int32_t> cmp(const Constant& a, const Constant& b) const = 0;
};

/// Integers of any widths.
struct IntegerComparator final : wire::Implements<IntegerComparator, ScanKeyComparator> {
  static constexpr auto record = wire::record("IntegerComparator");

  Result<int32_t> cmp(const Constant& a, const Constant& b) const override;
};

/// Floats of either width. A NaN on either side gives 1.
struct FloatComparator final : wire::Implements<FloatComparator, ScanKeyComparator> {
  static constexpr auto record = wire::record("FloatComparator");

  Result<int32_t> cmp(const Constant& a, const Constant& b) const override;
};

struct TextComparator final : wire::Implements<TextComparator, ScanKeyComparator> {
  std::string collation;

  static constexpr auto record =
      wire::record("TextComparator", field("collation", &TextComparator::collation));

  Result<int32_t> cmp(const Constant& a, const Constant& b) const override;
};

/// A NaN is a panic.
struct DecimalComparator final : wire::Implements<DecimalComparator, ScanKeyComparator> {
  static constexpr auto record = wire::record("DecimalComparator");

  Result<int32_t> cmp(const Constant& a, const Constant& b) const override;
};

/// Two dates, times or timestamps of one type, or a date and a timestamp without zone.
struct TemporalComparator final : wire::Implements<TemporalComparator, ScanKeyComparator> {
  static constexpr auto record = wire::record("TemporalComparator");

  Result<int32_t> cmp(const Constant& a, const Constant& b) const override;
};

/// Fills the registry of `ScanKeyComparator`. Call it once, before the first plan is read.
void register_comparators();

}  // namespace engine::plan::indexscan
