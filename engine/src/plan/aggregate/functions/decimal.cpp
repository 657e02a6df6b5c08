/*
 * Folds decimals into sums, averages and extremes, and writes the slots out as partial or final
 * columns. A sum has two parts: `add_short` adds a term in the slot, and what it declines goes to
 * `add_long`, which keeps a second sum on the heap. `total` joins the two. Arguments are folded as
 * integers of one scale where the column allows it, and otherwise from their encodings. The loops
 * built on `fold_rows` hold an error back until the batch is done, so slots may have changed when
 * a call fails.
 */
#include "engine/src/plan/aggregate/functions/decimal.h"

#include <utility>

#include "engine/src/scalar/fixed_point.h"

namespace engine::plan::aggregate {
namespace {

using scalar::FixedPoint;

// Looks at the length alone and not at the digits. An empty value fails as well, so a caller that
// takes it for NULL must test for that separately.
bool is_whole_decimal(std::string_view bytes) {
  return bytes.size() % 2 == 0 && bytes.size() >= Decimal::HEADER_SIZE;
}

Failure broken_decimal(std::string_view bytes) {
  return fail("a decimal cannot be {} bytes long", bytes.size());
}

/// Where the terms go that `add_short` declines, so that the loop over the others carries no `Result`.
class LongTerms {
 public:
  /// False for an empty term, which is none.
  [[gnu::cold, gnu::noinline]] bool add(AggregateDecimalSumState& sum, std::string_view term) {
    // The answer tells the average whether to count the term.
    if (term.empty()) return false;
    // Once a term has failed, later long terms are skipped, so `status` reports the first error.
    // They still return true, which does no harm to the count, as the whole fold then fails.
    if (status_) status_ = sum.add_long(term, scope_);
    return true;
  }
  [[gnu::cold, gnu::noinline]] bool add(AggregateDecimalSumState& sum, ShortDecimal term) {
    // `add_long` reads encodings only, so the term is written out to a local buffer that lasts for
    // the call.
    char encoded[ShortDecimal::MAX_ENCODED_SIZE];
    return add(sum, std::string_view(encoded, term.encode(encoded)));
  }
  Result<void> status() const { return status_; }

 private:
  // One scope serves the whole batch, since `add_long` resets it for each term.
  Scope scope_;
  Result<void> status_;
};

/// `term` is an encoding or a `ShortDecimal`.
[[gnu::always_inline]] inline void add_term(AggregateDecimalSumState& sum, auto term, LongTerms& long_terms) {
  if (!sum.add_short(term)) long_terms.add(sum, term);
}
[[gnu::always_inline]] inline void add_term(AggregateDecimalAvg::State& state, auto term,
                                            LongTerms& long_terms) {
  // The second call runs only if the first declined, so no term is added twice. The terms 1.5,
  // empty and 2.5 raise the count by 2.
  if (state.sum.add_short(term) || long_terms.add(state.sum, term)) ++state.count;
}

template <class State>
Result<void> add_terms(const BinaryArray& terms, Slots<State> slots) {
  LongTerms long_terms;
  fold_rows(terms, slots, [&] [[gnu::always_inline]] (State & state, std::string_view term) {
    add_term(state, term, long_terms);
  });
  return long_terms.status();
}

// Each row is a multiple of `unit`. With a coefficient of 100, a count of 250 becomes the
// coefficient 25000, and the exponent stays.
template <class State>
Result<void> add_terms(const Column& units, ShortDecimal unit, Slots<State> slots) {
  LongTerms long_terms;
  fold_rows(units.as_array<column::PrimitiveArray<int64_t>>(), slots,
            [&, unit] [[gnu::always_inline]] (State & state, int64_t count) {
              add_term(state, ShortDecimal{count * unit.coefficient, unit.exponent}, long_terms);
            });
  return long_terms.status();
}

/// Wherever a batch fits one scale it is summed as integers.
template <class State>
Result<void> add_argument(const AggInput& batch, const ScalarNode& argument, Slots<State> slots) {
  const Column column = TRY(batch.evaluate(argument));
  // The units are given the validity of the evaluated column, so that this path sees the same NULL
  // rows as the fallback below.
  if (const auto numbers = FixedPoint::decode({.column = column}, column.validity()))
    return add_terms(numbers->units.column->with_validity(column.validity()), numbers->unit(), slots);
  return add_terms(column.as_array<BinaryArray>(), slots);
}

template <Extreme EXTREME>
Result<void> keep_extremes(const BinaryArray& values, Slots<DecimalStorage> slots) {
  // The lambda cannot end the fold with an error, so it notes a malformed value and goes on. If
  // there are several, the last is reported.
  std::string_view broken;
  fold_rows(values, slots, [&](DecimalStorage& best, std::string_view value) {
    if (!is_whole_decimal(value)) [[unlikely]] {
      // An empty value is a NULL and is passed over without an error. Either way the row must
      // leave here, before its bytes are read as a decimal.
      if (!value.empty()) broken = value;
      return;
    }
    constexpr auto BETTER =
        EXTREME == Extreme::Max ? std::strong_ordering::greater : std::strong_ordering::less;
    const std::optional<Decimal> stored = best.into_decimal();
    // A tie keeps the value already stored. For a maximum with 7 stored, 3 and 7 change nothing
    // and 9 replaces it.
    if (!stored || Decimal::cmp(Decimal::from_stored(value), *stored) == BETTER) best.store_raw(value);
  });
  if (!broken.empty()) return broken_decimal(broken);
  return {};
}

}  // namespace

// The running sum

Result<void> AggregateDecimalSumState::add_long(std::string_view term, Scope& scope) {
  if (!is_whole_decimal(term)) return broken_decimal(term);
  scope.reset();
  // The old sum is read from the bytes that `store` replaces below, so the addition has to come
  // first.
  const Decimal before =
      long_sum_ != nullptr ? Decimal::from_stored(long_sum_->inner_bytes()) : Decimal::zero();
  const Decimal after = TRY(Decimal::add(before, Decimal::from_stored(term), scope));
  // Allocated only after the addition has succeeded, so a failed term leaves the slot as it was.
  if (long_sum_ == nullptr) long_sum_ = new DecimalStorage;
  long_sum_->store(after);
  has_value_ = true;
  return {};
}

Result<Decimal> AggregateDecimalSumState::total(Scope& scope) const {
  const Decimal short_sum = short_sum_.to_decimal(scope);
  // If all terms were long, the short sum is still zero and adds nothing.
  if (long_sum_ == nullptr) return short_sum;
  return Decimal::add(short_sum, Decimal::from_stored(long_sum_->inner_bytes()), scope);
}

Result<void> AggregateDecimalSumState::push_total(column::BinaryBuilder& builder, Scope& scope) const {
  if (long_sum_ == nullptr) [[likely]] {
    // Room for the longest encoding is opened in the builder, and the value is then closed at the
    // size that `encode` returned.
    builder.end_value(short_sum_.encode(builder.begin_value(WideDecimal::MAX_ENCODED_SIZE)));
  } else {
    scope.reset();
    builder.push(TRY(total(scope)).encoded());
  }
  return {};
}

void AggregateDecimalSumState::release() noexcept {
  if (long_sum_ == nullptr) return;
  long_sum_->release();
  // Clearing the pointer makes a second call do nothing.
  delete std::exchange(long_sum_, nullptr);
}

// Sum

Result<void> AggregateDecimalSum::transfn(const AggInput& batch, Slots<State> slots) const {
  return add_argument(batch, *input, slots);
}

Result<void> AggregateDecimalSum::combinefn(const AggInput& batch, Slots<State> slots) const {
  // A partial sum is an encoded decimal like any argument, and the empty one of a group without
  // values is skipped in the same way.
  return add_terms(TRY(partial_states(batch, input, SUM_NEEDS_VAR)), slots);
}

Result<Column> AggregateDecimalSum::serializefn(Slots<State> slots) {
  // A NULL row that loses its mark is the empty value.
  return TRY(finalfn(slots)).with_validity(std::nullopt);
}

Result<Column> AggregateDecimalSum::finalfn(Slots<State> slots) {
  column::BinaryBuilder sums;
  sums.reserve(slots.size(), slots.size() * ShortDecimal::MAX_ENCODED_SIZE);
  Scope scope;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].has_value()) {
      TRY(slots[i].push_total(sums, scope));
    } else {
      sums.push_null();
    }
  }
  return Column(ColumnType::DECIMAL, sums.finish());
}

// Average

Result<void> AggregateDecimalAvg::transfn(const AggInput& batch, Slots<State> slots) const {
  return add_argument(batch, *input, slots);
}

Result<void> AggregateDecimalAvg::combinefn(const AggInput& batch, Slots<State> slots) const {
  const BinaryArray partials =
      TRY(partial_states(batch, input, "The final sum aggregation's input expected to be a Var, but got "));
  Scope scope;
  for (size_t row = 0; row < partials.size(); ++row) {
    // A NULL is an error here, because a group without values has a partial state too, with a
    // count of 0.
    if (!partials.is_valid(row)) return null_partial_state();
    const std::string_view partial = partials[row];
    uint64_t count = 0;
    if (partial.size() < sizeof count) return partial_state_of_wrong_size(partial.size());
    std::memcpy(&count, partial.data(), sizeof count);
    // No sum follows a count of 0, and `add` would reject the empty rest as a broken decimal.
    if (count == 0) continue;
    State& state = slots.of_row(row);
    // The sum goes first, so that a term that fails is not counted.
    TRY(state.sum.add(partial.substr(sizeof count), scope));
    state.count += count;
  }
  return {};
}

Result<Column> AggregateDecimalAvg::serializefn(Slots<State> slots) {
  column::BinaryBuilder partials;
  partials.reserve(slots.size());
  Scope scope;
  for (size_t i = 0; i < slots.size(); ++i) {
    const State& state = slots[i];
    // For a group without values the count stands alone, in 8 bytes. A sum encoded in 10 bytes
    // makes a partial state of 18.
    const std::string_view sum = state.has_value() ? TRY(state.sum.total(scope)).encoded() : "";
    const size_t size = sizeof state.count + sum.size();
    char* out = partials.begin_value(size);
    // Copied in the machine's own byte order, which `combinefn` reads back the same way.
    std::memcpy(out, &state.count, sizeof state.count);
    sum.copy(out + sizeof state.count, sum.size());
    partials.end_value(size);
    // The sum may lie in the scope, so the reset waits until its bytes are in the builder.
    scope.reset();
  }
  return Column(ColumnType::BINARY, partials.finish());
}

Result<Column> AggregateDecimalAvg::finalfn(Slots<State> slots) {
  return compute_decimals(slots, [](const State& state, Scope& scope) -> Result<Decimal> {
    // The division is left to this last step, since averages cannot be merged. Partial states of
    // sum 1 over 1 row and sum 5 over 3 rows give 6 / 4 = 1.5.
    const Decimal sum = TRY(state.sum.total(scope));
    return Decimal::div(sum, Decimal::into_decimal(state.count, scope), scope);
  });
}

// Maximum and minimum

template <Extreme EXTREME>
Result<void> AggregateDecimalMaxMin<EXTREME>::transfn(const AggInput& batch, Slots<State> slots) const {
  const Column values = TRY(batch.evaluate(*input));
  return keep_extremes<EXTREME>(values.as_array<BinaryArray>(), slots);
}

template <Extreme EXTREME>
Result<void> AggregateDecimalMaxMin<EXTREME>::combinefn(const AggInput& batch, Slots<State> slots) const {
  return keep_extremes<EXTREME>(TRY(partial_states(batch, input, SUM_NEEDS_VAR)), slots);
}

template <Extreme EXTREME>
Column AggregateDecimalMaxMin<EXTREME>::serializefn(Slots<State> slots) {
  // A slot without a value gives an empty value and not a NULL, which `keep_extremes` later passes
  // over. `finalfn` is where it becomes NULL.
  return aggregate_state_reader_loop<ColumnType::BINARY>(
      slots, [](const State& best) { return best.inner_bytes(); });
}

template <Extreme EXTREME>
Column AggregateDecimalMaxMin<EXTREME>::finalfn(Slots<State> slots) {
  return aggregate_state_reader_loop<ColumnType::DECIMAL>(slots, [](const State& best) {
    const std::string_view bytes = best.inner_bytes();
    return bytes.empty() ? std::nullopt : std::optional(bytes);
  });
}

// The member bodies are defined in this source file, so the forms used elsewhere have to be
// instantiated here.
template struct AggregateDecimalMaxMin<Extreme::Max>;
template struct AggregateDecimalMaxMin<Extreme::Min>;

}  // namespace engine::plan::aggregate
