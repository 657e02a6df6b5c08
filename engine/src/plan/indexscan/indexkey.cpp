#include "engine/src/plan/indexscan/indexkey.h"

#include <algorithm>
#include <cmath>

#include "engine/src/plan/indexscan/key_conversion.h"
#include "engine/src/plan/indexscan/scan_ranges.h"

namespace engine::plan::indexscan {
namespace {

using Values = std::vector<Constant>;

/// Which end of a range of values. An order times this is positive where the first value lies further out.
enum Side { LOWER = -1, UPPER = 1 };

/// Whether any row can still meet the keys.
enum class Verdict { Possible, Impossible };

/// Whether a column, counted from 1, is in one of the sets of a `KeyShape`.
bool is_among(uint32_t columns, uint64_t column) { return (columns >> (column - 1) & 1) != 0; }

struct Bound {
  Constant value;
  bool closed;
  /// Set if `value` is exactly the first member of a row comparison, whose other members decide on a tie.
  const IndexScanKey* row_key;
};

/// Gathers the keys on one column into its tightest bounds and the values that it may equal.
class ColumnKeys {
 public:
  /// `values` is where the equality values go.
  ColumnKeys(const ScanKeys& keys, uint64_t column, const ScalarExecState& state, Values& values)
      : keys_(keys), column_(column), state_(state), values_(values) {
    values_.clear();
  }

  Result<Verdict> add(const IndexScanKey& key) {
    using enum BTStrategy;
    if (key.strategy == BTEqual) return add_equality(key);
    return add_bound(key, key.strategy < BTEqual ? UPPER : LOWER,
                     key.strategy == BTLessEqual || key.strategy == BTGreaterEqual);
  }

  bool has_equality() const { return has_equality_; }

  /// Leaves the values that lie within the bounds, ascending and distinct.
  Result<Verdict> settle_values() {
    for (const Side side : {LOWER, UPPER}) {
      if (bound(side)) TRY(keep_values_if([&](const Constant& value) { return admits(side, value); }));
    }
    if (values_.size() > 1) TRY(sort_distinct());
    return values_.empty() ? Verdict::Impossible : Verdict::Possible;
  }

  /// Replaces several settled values by the bounds that span them.
  void span_values() {
    if (values_.size() < 2) return;
    lower_ = {values_.front(), true, nullptr};
    upper_ = {values_.back(), true, nullptr};
    has_equality_ = false;
  }

  /// Ends the ranges at this column's bound, which a row comparison continues over the columns that follow
  /// in the same direction.
  Result<void> write_bound(Side side, ScanRanges& ranges) {
    if (!bound(side)) return {};
    const auto descends = [&](uint64_t column) { return is_among(ranges.shape().descending_cols, column); };
    ScanRanges::Tail& tail = (side == LOWER) != descends(column_) ? ranges.start() : ranges.end();
    tail.keys.push_back(std::move(bound(side)->value));
    tail.closed = bound(side)->closed;

    const IndexScanKey* key = bound(side)->row_key;
    for (size_t i = 1; key != nullptr && i < key->attnos.size(); ++i) {
      if (key->attnos[i] == column_ + i && descends(column_ + i) == descends(column_)) {
        const scalar::RowValue member = TRY(key->arguments[i]->eval(state_));
        // No row that ties so far can pass a NULL, so either flag is sound.
        if (!member) break;
        if (const auto converted = exact_constant(member->as_value(), key->typs[i])) {
          tail.keys.push_back(*converted);
          continue;
        }
      }
      // The rest of the row cannot be put to the index, and rows that tie so far may still pass.
      tail.closed = true;
      break;
    }
    return {};
  }

 private:
  static std::optional<Constant> exact_constant(Value value, ColumnType type) {
    const KeyConversion conversion = try_convert_value(value, type);
    const auto* exact = std::get_if<Converted>(&conversion);
    return exact != nullptr ? std::optional<Constant>(std::in_place, exact->value, type) : std::nullopt;
  }

  std::optional<Bound>& bound(Side side) { return side == LOWER ? lower_ : upper_; }

  bool has_comparator() const { return column_ <= keys_.comparators.size(); }

  Result<int32_t> compare(const Constant& a, const Constant& b) const {
    if (!has_comparator()) return fail("index scankeys have no comparator for column {}", column_);
    return std::clamp(TRY(keys_.comparators[column_ - 1]->cmp(a, b)), -1, 1);
  }

  Result<Verdict> add_bound(const IndexScanKey& key, Side side, bool closed) {
    const scalar::RowValue argument = TRY(key.arguments.front()->eval(state_));
    if (!argument) return Verdict::Impossible;

    const ColumnType type = key.typs.front();
    const KeyConversion conversion = try_convert_value(argument->as_value(), type);
    if (const auto* exact = std::get_if<Converted>(&conversion))
      return tighten(side, {{exact->value, type}, closed, key.attnos.size() > 1 ? &key : nullptr});
    if (const auto* between = std::get_if<Inexact>(&conversion))
      return tighten(side, {{side == UPPER ? between->below : between->above, type}, true, nullptr});
    const bool excludes_nothing = std::holds_alternative<AboveRange>(conversion) == (side == UPPER);
    return excludes_nothing ? Verdict::Possible : Verdict::Impossible;
  }

  Result<Verdict> tighten(Side side, Bound candidate) {
    std::optional<Bound>& current = bound(side);
    if (current) {
      const int32_t outwards = TRY(compare(candidate.value, current->value)) * side;
      if (outwards > 0 || (outwards == 0 && !current->closed)) return Verdict::Possible;
    }
    current = std::move(candidate);
    return Verdict::Possible;
  }

  Result<bool> admits(Side side, const Constant& value) {
    const Bound& limit = *bound(side);
    const int32_t outwards = TRY(compare(limit.value, value)) * side;
    return outwards > 0 || (outwards == 0 && (limit.closed || limit.row_key != nullptr));
  }

  Result<Verdict> add_equality(const IndexScanKey& key) {
    if (key.attnos.size() > 1)
      return fail("index scankey not support BTEqual strategy of multi columns {}",
                  wire::debug(keys_.scankeys));
    if (!std::exchange(has_equality_, true)) {
      TRY(eval_values(key, values_));
    } else {
      Values others;
      TRY(eval_values(key, others));
      TRY(keep_values_if([&](const Constant& value) { return contains(others, value); }));
    }
    return Verdict::Possible;
  }

  /// Leaves out the arguments that no value of the column equals.
  Result<void> eval_values(const IndexScanKey& key, Values& values) const {
    for (const Expr& argument : key.arguments) {
      const scalar::RowValue value = TRY(argument->eval(state_));
      if (!value) continue;
      std::optional<Constant> exact = exact_constant(value->as_value(), key.typs.front());
      if (exact && !std::isnan(as_float(value->as_value()).value_or(0))) values.push_back(*std::move(exact));
    }
    return {};
  }

  Result<bool> contains(const Values& values, const Constant& wanted) const {
    for (const Constant& value : values) {
      if (has_comparator() ? TRY(compare(wanted, value)) == 0 : wanted.equal(value)) return true;
    }
    return false;
  }

  template <class Test>
  Result<void> keep_values_if(Test test) {
    size_t kept = 0;
    for (Constant& value : values_) {
      if (TRY(test(value))) std::swap(values_[kept++], value);
    }
    values_.resize(kept);
    return {};
  }

  Result<void> sort_distinct() {
    Result<void> outcome;
    // After a failure all values count as equal, which lets both algorithms run out safely.
    const auto order = [&](const Constant& a, const Constant& b) {
      if (!outcome) return 0;
      const Result<int32_t> result = compare(a, b);
      if (!result) outcome = Failure(result.error());
      return result.value_or(0);
    };
    std::ranges::stable_sort(values_, [&](const Constant& a, const Constant& b) { return order(a, b) < 0; });
    const auto repeats =
        std::ranges::unique(values_, [&](const Constant& a, const Constant& b) { return order(a, b) == 0; });
    values_.erase(repeats.begin(), repeats.end());
    return outcome;
  }

  const ScanKeys& keys_;
  uint64_t column_;
  const ScalarExecState& state_;
  Values& values_;
  bool has_equality_ = false;
  std::optional<Bound> lower_;
  std::optional<Bound> upper_;
};

/// Walks the columns from the first, for as long as equalities fix them.
Result<Verdict> narrow_ranges(const ScanKeys& keys, const ScalarExecState& state, ScanRanges& ranges) {
  auto key = keys.scankeys.begin();
  const auto next_key_is_on = [&](uint64_t column) {
    return key != keys.scankeys.end() && key->attnos.front() == column;
  };
  for (uint64_t column = 1; next_key_is_on(column); ++column) {
    ColumnKeys gathered(keys, column, state, ranges.next_column());
    for (; next_key_is_on(column); ++key) {
      if (TRY(gathered.add(*key)) == Verdict::Impossible) return Verdict::Impossible;
    }
    if (gathered.has_equality()) {
      if (TRY(gathered.settle_values()) == Verdict::Impossible) return Verdict::Impossible;
      // Two values with one indexed prefix would each bring the other's rows.
      if (is_among(ranges.shape().prefix_cols, column)) gathered.span_values();
    }
    if (!gathered.has_equality()) {
      TRY(gathered.write_bound(UPPER, ranges));
      TRY(gathered.write_bound(LOWER, ranges));
      break;
    }
    ranges.fix_column();
  }
  return Verdict::Possible;
}

}  // namespace

Result<void> ScanKeys::check(size_t index_columns) const {
  const size_t columns = std::min(index_columns, MAX_KEY_PARTS);
  for (const IndexScanKey& key : scankeys) {
    const bool is_bound = key.strategy != BTStrategy::BTEqual;
    const size_t members = is_bound ? key.attnos.size() : 1;
    if (key.attnos.empty() || key.typs.size() < members || (is_bound && key.arguments.size() < members))
      return fail("index scankey lacks a column, a type or an argument: {}", wire::debug(key));
    for (const uint64_t column : key.attnos) {
      if (column == 0 || column > columns)
        return fail("index scankey names column {} of an index of {} columns", column, columns);
    }
  }
  return {};
}

Result<void> ScanKeys::eval_scan_ranges(const ScalarExecState& state, ScanRanges& ranges) const {
  ranges.reset();
  if (TRY(narrow_ranges(*this, state, ranges)) == Verdict::Impossible) ranges.clear();
  return {};
}

}  // namespace engine::plan::indexscan
