/*
 * Checks a join description and derives from it what the workers need: which input columns a
 * record stores, who reads them, and whether a key fits one 64-bit word. It then turns input
 * blocks into records of that layout. `from_state` makes the plan first; a `KeyFormer` keeps
 * references to a side of it and to the task's parameters, so both must outlive it.
 */
#include "engine/src/plan/hashjoin/state.h"

#include <set>

#include "engine/src/scalar/variable.h"

namespace engine::plan::hashjoin {
namespace {

using column::RowKeys;

RowKeys key_encoder(const Exprs& keys, const Collations& collations) {
  std::vector<ColumnType> types;
  types.reserve(keys.size());
  for (const Expr& key : keys) types.push_back(key->typ());
  return {types, collations, RowKeys::Nulls::Unmarked};
}

Result<void> check_keys(const HashJoinState& state) {
  const size_t keys = state.hashclauses.size();
  if (keys == 0) return fail("a hash join needs at least one key");
  if (state.probeclauses.size() != keys)
    return fail("a hash join has {} hashclauses but {} probeclauses", keys, state.probeclauses.size());
  // Surplus collations are accepted, unlike surplus keys on either side.
  if (state.collations.size() < keys)
    return fail("a hash join has {} keys but {} collations", keys, state.collations.size());
  for (size_t i = 0; i < keys; ++i) {
    const ColumnType inner = state.hashclauses[i]->typ();
    const ColumnType outer = state.probeclauses[i]->typ();
    // Kinds are compared, not types, so the two sides may differ in type within one kind. The
    // message counts keys from 1.
    if (typ::traits_of(inner).kind != typ::traits_of(outer).kind)
      return fail("key {} of a hash join is {} on the outer side but {} on the inner", i + 1, outer, inner);
  }
  return {};
}

/// The positions that some expressions read on each side.
struct ColumnsRead {
  std::set<size_t> outer_columns;
  std::set<size_t> inner_columns;

  /// Where there is no inner input, every variable reads the outer one.
  void add(const std::optional<Expr>& expr, bool has_inner) {
    if (!expr) return;
    scalar::scalar_tree_walk(**expr, [&](const ScalarNode& node) {
      // `attrno` counts from 1 and positions from 0: attribute 3 is put down as 2.
      if (const auto* variable = node.as<Variable>())
        (has_inner && variable->varno == VarKind::InnerVar ? inner_columns : outer_columns)
            .insert(variable->attrno - 1);
    });
  }
};

/// Those that `other_clauses` and the output need.
ColumnsRead collect_columns(const JoinPlan& plan) {
  ColumnsRead read;
  read.add(plan.other_clauses, plan.emits_inner());
  if (plan.target_list) {
    for (const Expr& target : *plan.target_list) read.add(target, plan.emits_inner());
    return read;
  }
  for (size_t i = 0; i < plan.outer.attrs.size(); ++i) read.outer_columns.insert(i);
  for (size_t i = 0; plan.emits_inner() && i < plan.inner.attrs.size(); ++i) read.inner_columns.insert(i);
  return read;
}

/// A position that the side lacks is left for its variable to refuse.
void lay_out(JoinSide& side, const std::set<size_t>& join_clauses, const std::set<size_t>& output) {
  std::vector<ColumnType> types;
  for (size_t i = 0; i < side.attrs.size(); ++i) {
    // With four columns, join clauses reading {2} and output reading {0, 2}, the record holds
    // positions 0 and 2, so its column 1 is input column 2.
    if (!join_clauses.contains(i) && !output.contains(i)) continue;
    side.stored.push_back({i, join_clauses.contains(i), output.contains(i)});
    types.push_back(side.attrs[i]);
  }
  // Just the stride is asked for here, so no collations are given. The choice must agree with
  // `key_column`, which copies 8 bytes per row for INT8 keys.
  const bool one_word = key_encoder(side.keys, {}).stride() == sizeof(int64_t);
  side.layout = {column::make_meta(std::move(types)), one_word ? ColumnType::INT8 : ColumnType::BINARY};
}

}  // namespace

Result<JoinPlan> JoinPlan::from_state(const HashJoinState& state) {
  TRY(check_keys(state));
  JoinPlan plan{.jointype = TRY(join_type_of(state.jointype)),
                .collations = find_collations(state.collations),
                .join_clauses = state.join_clauses,
                .other_clauses = state.other_clauses,
                .target_list = state.target_list,
                .outer = {.keys = state.probeclauses, .attrs = state.outerattrs},
                .inner = {.keys = state.hashclauses, .attrs = state.innerattrs}};
  ColumnsRead join_clauses;
  // Inner variables are told apart here for SEMI and ANTI joins too, as these clauses see both
  // rows even where the output has no inner columns.
  join_clauses.add(plan.join_clauses, true);
  const ColumnsRead output = collect_columns(plan);
  lay_out(plan.outer, join_clauses.outer_columns, output.outer_columns);
  lay_out(plan.inner, join_clauses.inner_columns, output.inner_columns);
  return plan;
}

KeyFormer::KeyFormer(const JoinSide& side, const Collations& collations, const TaskParams& params)
    : side_(side), params_(params), keys_(key_encoder(side.keys, collations)) {}

Result<BucketRecord> KeyFormer::form(const DataBlock& block) {
  // This must run before `key_column`, which reads what it leaves in `keys_`.
  keys_.encode(TRY(evaluate_keys(side_.keys, block, params_)));
  BucketRecord record{key_column(), {.meta = side_.layout.columns}};
  record.block.columns.reserve(side_.stored.size());
  for (const JoinSide::StoredColumn& stored : side_.stored)
    record.block.columns.push_back(block.column(stored.position));
  return record;
}

Column KeyFormer::key_column() const {
  if (side_.layout.key == ColumnType::BINARY) return keys_.to_column();
  auto words = column::MutableBuffer<int64_t>::uninitialized(keys_.size());
  // The encoded rows lie end to end, 8 bytes each, so one copy makes them words. NULL keys keep
  // their place and are marked by the validity alone.
  std::memcpy(words.data(), keys_.data(), keys_.size() * sizeof(int64_t));
  return {ColumnType::INT8, column::PrimitiveArray<int64_t>(std::move(words), keys_.validity())};
}

}  // namespace engine::plan::hashjoin
