/*
 * Finds the implementation of an aggregate by its signature and runs it over states in memory that
 * the caller supplies. One table serves both creation from a plan and registration for the wire,
 * and each of its rows binds a tag and a signature to a policy. `Aggregate` wraps the policy: it
 * checks batches, turns addresses and an offset into typed slots, and fills in what the policy
 * leaves out. A state is initialised first, then fed rows or partial states, then serialized or
 * finished, and released at the end if it owns memory.
 */
#include "engine/src/plan/aggregate/function.h"

#include <algorithm>
#include <new>

#include "engine/src/plan/aggregate/functions/any.h"
#include "engine/src/plan/aggregate/functions/count.h"
#include "engine/src/plan/aggregate/functions/decimal.h"
#include "engine/src/plan/aggregate/functions/numeric.h"

namespace engine::plan::aggregate {
namespace {

/// A row of the table of functions.
struct FunctionEntry {
  // Names the function on the wire, whereas `signature` is what a plan's aggregate is looked up
  // by.
  std::string_view tag;
  std::string_view signature;
  // Both functions are handed their own row, since a plain function pointer cannot capture it.
  AggFn (*make)(const FunctionEntry&, const ScalarAggref&);
  void (*add_to_registry)(const FunctionEntry&);
};

/// The rows of the batch, once they are known to agree with the addresses.
Result<size_t> rows_to_fold(const AggInput& input, StateAddrs stateaddrs) {
  const size_t rows = input.block.num_rows();
  // A single address is accepted for any number of rows, as when all rows form one group.
  // Otherwise there is one address per row: five rows with three addresses fail.
  if (stateaddrs.size() != 1 && stateaddrs.size() != rows)
    return fail("input tuples {} != number of stateaddrs {}", rows, stateaddrs.size());
  return rows;
}

// Copies `size` bytes at `offset` from each address into one binary value per state. Three states
// of 16 bytes reserve 48 bytes.
Column slot_images(StateAddrs stateaddrs, size_t offset, size_t size) {
  column::BinaryBuilder images;
  images.reserve(stateaddrs.size(), stateaddrs.size() * size);
  for (const std::byte* addr : stateaddrs) images.push({reinterpret_cast<const char*>(addr + offset), size});
  return {ColumnType::BINARY, images.finish()};
}

/// Every function. `Policy` is its family's record, which names a `State` and has the steps over typed
/// `Slots`. Where it has no `serializefn`, the partial state is the slot's bytes. One whose partial state of
/// a group without a value is the empty DECIMAL says so with `EMPTY_PARTIAL_STATES`.
template <class Policy>
class Aggregate final : public wire::Implements<Aggregate<Policy>, AggregateFunction> {
  using State = typename Policy::State;
  // States are copied out as raw bytes, and no destructor is ever run on them. Being trivially
  // copyable makes the first valid and the second harmless; memory that a state owns is released
  // by `deinit_state` instead.
  static_assert(std::is_trivially_copyable_v<State>);
  // Tests only whether the policy has such a member. It decides both the form of the partial state
  // and its type, which must change together.
  static constexpr bool SERIALIZES = requires { &Policy::serializefn; };

  // A view of the table's string literal, which lives as long as the program.
  std::string_view tag_;
  Policy inner_;
  ScalarAggref aggref_;

 public:
  static constexpr auto record =
      wire::record("Aggregate", field("inner", &Aggregate::inner_), field("aggref", &Aggregate::aggref_));

  // `tag_` is not a field of `record`, so an object that is to be read from the wire gets it here
  // from its table row.
  explicit Aggregate(const FunctionEntry& entry) : tag_(entry.tag) {}
  Aggregate(const FunctionEntry& entry, const ScalarAggref& aggref)
      : tag_(entry.tag), inner_(Policy::of(aggref)), aggref_(aggref) {}

  std::string_view tag_name() const override { return tag_; }

  SlotLayout state_layout() const override { return {alignof(State), sizeof(State)}; }
  void init_state(StateAddr addr, size_t offset) const override {
    // The memory is raw until this constructs the state. `offset` is the state's place behind the
    // address, so several aggregates can share one address.
    auto* state = new (addr + offset) State();
    // A policy with an `initval` starts from that value and not from the one that `State()` gives.
    if constexpr (requires { inner_.initval; }) state->value = inner_.initval;
  }
  bool need_deinit() const override { return OwnsMemory<State>; }
  void deinit_state(StateAddrs stateaddrs, size_t offset) const noexcept override {
    // For a state that owns nothing the body is empty, so a caller may skip the call when
    // `need_deinit` is false.
    if constexpr (OwnsMemory<State>) {
      const Slots<State> slots{stateaddrs, offset};
      for (size_t i = 0; i < slots.size(); ++i) slots[i].release();
    }
  }

  Result<void> transfn(const AggInput& input, StateAddrs stateaddrs, size_t offset) const override {
    // A mismatch fails here, before any slot is touched. An empty batch ends here too, so a policy
    // never has to handle zero rows.
    if (TRY(rows_to_fold(input, stateaddrs)) == 0) return {};
    return inner_.transfn(input, {stateaddrs, offset});
  }
  Result<void> combinefn(const AggInput& input, StateAddrs stateaddrs, size_t offset) const override {
    // The same test as in `transfn`, here over the rows of partial states.
    if (TRY(rows_to_fold(input, stateaddrs)) == 0) return {};
    return inner_.combinefn(input, {stateaddrs, offset});
  }

  bool keeps_first_row() const override {
    // Answered at compile time by whether `State` has a member called `settled`. Renaming that
    // member in a policy would silently turn this to false.
    return requires(State state) { state.settled; };
  }

  Result<Column> serializefn(StateAddrs stateaddrs, size_t offset) const override {
    if constexpr (SERIALIZES) {
      return inner_.serializefn({stateaddrs, offset});
    } else {
      // The bytes are in the machine's own layout, so whoever combines them must use the same
      // `State` with the same layout and byte order.
      return slot_images(stateaddrs, offset, sizeof(State));
    }
  }
  Result<Column> finalfn(StateAddrs stateaddrs, size_t offset) const override {
    return inner_.finalfn({stateaddrs, offset});
  }
  Result<Column> defaultfn() const override { return inner_.defaultfn(); }

  const ScalarAggref& aggref() const override { return aggref_; }
  std::optional<ColumnType> input_type() const override { return inner_.input_type(); }
  ColumnType serialize_type() const override {
    // Has to agree with `serializefn`: the policy's own type if it serializes, else the BINARY
    // column that `slot_images` builds.
    if constexpr (SERIALIZES) return inner_.serialize_type();
    return ColumnType::BINARY;
  }
  bool empty_partial_states() const override {
    // Only the presence of the constant counts. A policy that declared it as false would still
    // answer true.
    return requires { Policy::EMPTY_PARTIAL_STATES; };
  }
};

// Builds one table row. The lambdas capture nothing, so they convert to plain function pointers
// and the row can be `constexpr`.
template <class Policy>
constexpr FunctionEntry entry(std::string_view tag, std::string_view signature) {
  return {tag, signature,
          [](const FunctionEntry& self, const ScalarAggref& aggref) -> AggFn {
            return std::make_shared<const Aggregate<Policy>>(self, aggref);
          },
          [](const FunctionEntry& self) {
            // Registered once per tag, not once per policy: `AggregateCount` serves all the count
            // rows, and the tag alone tells them apart.
            wire::registry<AggregateFunction>().add<Aggregate<Policy>>(self.tag, self);
          }};
}

using enum ColumnType;
using enum Extreme;

// Tags and signatures are matched exactly as spelled, so "CountTimeStamp" and "AnyTimestamp" must
// keep their different capitals. Text goes by "binary" in signatures. A new function needs a row
// here and a higher count in the assertion below.
constexpr FunctionEntry AGG_FN_MAP[] = {
    entry<AggregateCount>("CountStar", "count()"),
    entry<AggregateCount>("CountInt2", "count(int2)"),
    entry<AggregateCount>("CountInt4", "count(int4)"),
    entry<AggregateCount>("CountInt8", "count(int8)"),
    entry<AggregateCount>("CountFloat4", "count(float4)"),
    entry<AggregateCount>("CountFloat8", "count(float8)"),
    entry<AggregateCount>("CountBool", "count(bool)"),
    entry<AggregateCount>("CountDate", "count(date)"),
    entry<AggregateCount>("CountTime", "count(time)"),
    entry<AggregateCount>("CountTimeStamp", "count(timestamp)"),
    entry<AggregateCount>("CountTimeStampTz", "count(timestamptz)"),
    entry<AggregateCount>("CountInterval", "count(interval)"),
    entry<AggregateCount>("CountText", "count(binary)"),
    entry<AggregateCount>("CountDecimal", "count(numeric)"),

    entry<AggregateMaxMin<INT2, Max>>("MaxInt2", "max(int2)"),
    entry<AggregateMaxMin<INT4, Max>>("MaxInt4", "max(int4)"),
    entry<AggregateMaxMin<INT8, Max>>("MaxInt8", "max(int8)"),
    entry<AggregateMaxMin<FLOAT4, Max>>("MaxFloat4", "max(float4)"),
    entry<AggregateMaxMin<FLOAT8, Max>>("MaxFloat8", "max(float8)"),
    entry<AggregateDecimalMaxMin<Max>>("MaxDecimal", "max(numeric)"),

    entry<AggregateMaxMin<INT2, Min>>("MinInt2", "min(int2)"),
    entry<AggregateMaxMin<INT4, Min>>("MinInt4", "min(int4)"),
    entry<AggregateMaxMin<INT8, Min>>("MinInt8", "min(int8)"),
    entry<AggregateMaxMin<FLOAT4, Min>>("MinFloat4", "min(float4)"),
    entry<AggregateMaxMin<FLOAT8, Min>>("MinFloat8", "min(float8)"),
    entry<AggregateDecimalMaxMin<Min>>("MinDecimal", "min(numeric)"),

    entry<AggregateSum<INT2, int64_t>>("SumInt2", "sum(int2)"),
    entry<AggregateSum<INT4, int64_t>>("SumInt4", "sum(int4)"),
    entry<AggregateSum<INT8, __int128>>("SumInt8", "sum(int8)"),
    entry<AggregateSum<FLOAT4, float>>("SumFloat4", "sum(float4)"),
    entry<AggregateSum<FLOAT8, double>>("SumFloat8", "sum(float8)"),
    entry<AggregateDecimalSum>("SumDecimal", "sum(numeric)"),

    entry<AggregateAvg<INT2, int64_t>>("AvgInt2", "avg(int2)"),
    entry<AggregateAvg<INT4, int64_t>>("AvgInt4", "avg(int4)"),
    entry<AggregateAvg<INT8, __int128>>("AvgInt8", "avg(int8)"),
    entry<AggregateAvg<FLOAT4, double>>("AvgFloat4", "avg(float4)"),
    entry<AggregateAvg<FLOAT8, double>>("AvgFloat8", "avg(float8)"),
    entry<AggregateDecimalAvg>("AvgDecimal", "avg(numeric)"),

    entry<AggregateAny<BOOL>>("AnyBool", "any(bool)"),
    entry<AggregateAny<INT2>>("AnyInt2", "any(int2)"),
    entry<AggregateAny<INT4>>("AnyInt4", "any(int4)"),
    entry<AggregateAny<INT8>>("AnyInt8", "any(int8)"),
    entry<AggregateAny<FLOAT4>>("AnyFloat4", "any(float4)"),
    entry<AggregateAny<FLOAT8>>("AnyFloat8", "any(float8)"),
    entry<AggregateAny<DATE>>("AnyDate", "any(date)"),
    entry<AggregateAny<TIME>>("AnyTime", "any(time)"),
    entry<AggregateAny<TIMESTAMP>>("AnyTimestamp", "any(timestamp)"),
    entry<AggregateAny<TIMESTAMPTZ>>("AnyTimestampTz", "any(timestamptz)"),
    entry<AggregateAny<INTERVAL>>("AnyInterval", "any(interval)"),
    entry<AggregateDynAny>("AnyText", "any(binary)"),
    entry<AggregateDecimalAny>("AnyDecimal", "any(numeric)"),
};
// Stops the build if a row is added or lost without this number being changed too.
static_assert(std::size(AGG_FN_MAP) == 51);

/// How signatures spell each `ColumnType`.
constexpr std::string_view SIGNATURE_TYPES[typ::COLUMN_TYPE_COUNT] = {
    "bool", "int2", "int4",      "int8",        "float4",   "float8", "numeric",
    "date", "time", "timestamp", "timestamptz", "interval", "binary"};

// Needs an exact match: "sum(int4)" finds its row, while "sum(bool)" has none and gives null. Null
// is the only sign of failure, so a caller must test for it.
AggFn make_by_signature(std::string_view signature, const ScalarAggref& aggref) {
  const auto* found = std::ranges::find(AGG_FN_MAP, signature, &FunctionEntry::signature);
  return found == std::end(AGG_FN_MAP) ? nullptr : found->make(*found, aggref);
}

}  // namespace

Result<Column> AggInput::evaluate(const ScalarNode& expression) const {
  // A plain column reference is read straight from the block, without building an execution state.
  // `attrno` counts from 1, so attribute 3 is column 2; an `attrno` of 0 would wrap.
  const auto* variable = expression.as<Variable>();
  Column column = variable != nullptr
                      ? block.column(variable->attrno - 1)
                      : TRY(expression.vectorized_eval(params.exec_state(SlotColumns{block})));
  // Row i of the result is folded into the state of row i, so a column of another length cannot be
  // used.
  if (column.len() != block.num_rows())
    return fail("an expression gave {} rows for a block of {}", column.len(), block.num_rows());
  return column;
}

// Returns null for an unknown signature; `make_distinct_final_aggstate` turns that into an error.
AggFn make_aggfn(const ScalarAggref& aggref) { return make_by_signature(aggref.signature, aggref); }

// Builds the call by hand, for an expression whose value is to be passed through an aggregation as
// it is.
AggFn make_any_aggfn(const Expr& expression, size_t aggno) {
  ScalarAggref aggref;
  // The bare name, without the type. No table row is called that, so the lookup below uses a
  // signature of its own, and `make_aggfn` would not find this aggregate again.
  aggref.signature = "any";
  aggref.aggno = aggno;
  aggref.type = expression->typ();
  aggref.location = -1;
  // One entry without a name, to go with the single argument.
  aggref.input_collation = {std::nullopt};
  aggref.arguments = {expression};
  // An INT4 expression asks for "any(int4)". Each spelling in `SIGNATURE_TYPES` has an "any" row,
  // so the result is null only if a type is added there without one.
  return make_by_signature(fmt::format("any({})", SIGNATURE_TYPES[typ::index_of(aggref.type)]), aggref);
}

void register_aggregate_functions() {
  // Until this has run, the wire registry holds none of the table's tags, so it must come before
  // any aggregate is read.
  for (const FunctionEntry& function : AGG_FN_MAP) function.add_to_registry(function);
}

}  // namespace engine::plan::aggregate
