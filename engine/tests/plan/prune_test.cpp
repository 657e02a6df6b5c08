/*
 * Checks partition pruning from the bottom up: first the comparison and hashing of key values,
 * then the subplans that steps select under fixed schemas, then nested tables and damaged plans.
 * The last test sets the pruning against a model. There random_layout builds a schema together
 * with plain tuples of its bounds, add_condition appends steps and returns a predicate of the same
 * meaning, and Layout::partition_of places a key. A partition that takes a matching key must be
 * among the chosen ones. That test accepts superfluous partitions, so only the fixed cases catch a
 * selection that is too wide.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/tests/support/plans.h"
#include "engine/tests/support/pruning.h"

namespace engine::plan::prune {
namespace {

using namespace test;
using enum BTStrategy;
using enum PartitionRangeDatumKind;
using testing::HasSubstr;
using Positions = std::vector<size_t>;

Expr int4(const Cell& value) { return literal(ColumnType::INT4, value); }

Positions subplans_of(const GlobalPartitionPruneState& pruning) {
  return must(pruning.find_matching_subplans({}));
}
// Wraps the table as the sole member of a single hierarchy, without other_subplans, so the result
// comes from this table alone.
Positions subplans_of(const LocalPartitionPrune& table) {
  return subplans_of({.multi_prune_state = {{{table}}}});
}

TEST(PartitionKeys, CompareAsThePlannerDoes) {
  // Turns the ordering into a number that EXPECT_EQ can print: 1 if the first value is greater, -1
  // if it is less, 0 if they are equivalent.
  const auto order = [](const PartitionKeyComparator& comparator, Value first, Value second) {
    const std::weak_ordering result = must(comparator.cmp(first, second));
    return int{std::is_gt(result)} - int{std::is_lt(result)};
  };
  const IntegerPartitionKeyComparator integers;
  EXPECT_EQ(order(integers, Value::int2(-5), Value::int8(-5)), 0);
  // 1LL << 31 is one more than INT32_MAX. Cut to 32 bits it would become INT32_MIN and the result
  // would flip to 1, so the comparison has to widen.
  EXPECT_EQ(order(integers, Value::int4(INT32_MAX), Value::int8(1LL << 31)), -1);
  EXPECT_THAT(panic_of([&] { return integers.cmp(Value::int4(1), Value::float8(1)); }),
              HasSubstr("unreachable"));

  const FloatPartitionKeyComparator floats;
  // 0.1F widened to a double is about 0.1000000015, which is above the double 0.1. Rounding the
  // double down to a float instead would make them equal.
  EXPECT_EQ(order(floats, Value::float4(0.1F), Value::float8(0.1)), 1);
  EXPECT_EQ(order(floats, Value::float8(-0.0), Value::float8(0)), 0);
  // A weak ordering has no unordered result, so NaN needs a place: equal to itself and above
  // infinity. The built-in operators alone would not give that.
  EXPECT_EQ(order(floats, Value::float4(NAN), Value::float8(NAN)), 0);
  EXPECT_EQ(order(floats, Value::float8(NAN), Value::float8(INFINITY)), 1);
  EXPECT_EQ(order(floats, Value::float8(1), Value::float8(NAN)), -1);

  TextPartitionkeyComparator texts;
  texts.collation = "klingon";
  // The second argument has the wrong type here as well, yet the collation is what gets reported,
  // so it is looked up before the types are checked. With a known collation the same arguments
  // give the type error below.
  EXPECT_EQ(error_of(texts.cmp(Value::binary("a"), Value::int4(1))), "Invalid collation klingon");
  texts.collation = "utf8mb4_0900_ai_ci";
  EXPECT_EQ(order(texts, Value::binary("abc"), Value::binary("ABC")), 0);
  // By bytes "a" (0x61) would follow "B" (0x42). The collation ignores case and puts it first.
  EXPECT_EQ(order(texts, Value::binary("a"), Value::binary("B")), -1);
  EXPECT_EQ(error_of(texts.cmp(Value::binary("a"), Value::int4(1))),
            "TextComparator arguments' type should be slice, but got type BINARY([97]) and INT4(1)");
}

TEST(PartitionKeys, HashAsPostgresDoes) {
  // Equal numbers must hash alike at every integer width, or an INT2 key would miss the partition
  // that an INT8 key finds. The upper half of an INT8 is folded into the lower one, which is why
  // 1LL << 32 hashes like 1.
  const std::pair<Value, uint64_t> cases[] = {
      {Value::int4(0), 0xC2E34BDA39F0F0CD},  {Value::int4(1), 0x52D621058124E6D5},
      {Value::int2(-1), 0xBA5FC748095606C2}, {Value::int4(-1), 0xBA5FC748095606C2},
      {Value::int8(-1), 0xBA5FC748095606C2}, {Value::int8(1LL << 32), 0x52D621058124E6D5}};
  for (const auto& [value, hash] : cases) EXPECT_EQ(must(IntegerPartitionKeyHasher().hash(value)), hash);
  // Combining with a seed of 0 still changes the hash, so a key of one column must go through
  // hash_combine too, as it does in Layout::partition_of.
  EXPECT_EQ(hash_combine(0, 0x52D621058124E6D5), 0x9C7715E2970A8FB8);
}

TEST(Pruning, ReadsAndWritesItsPlanText) {
  const std::string text =
      R"({"other_subplans":[7],"multi_prune_state":[[{"schema":{"partattrs":1,"strategy":"List","bound_info":[)"
      R"({"bound_datum":[{"val":{"INT4":3},"typ":"INT4"}],"bound_kind":["VALUE"]}],"indexes":[1],)"
      R"("default_index":-1,"null_index":0},"nparts":2,"subplan_map":[4,5],"subpart_map":[null,null],)"
      R"("present_parts":[0,1],"exec_pruning_steps":[{"STEP":{"step_id":9,"strategy":"BTEqual","nullkeys":[0],)"
      R"("exprs":[],"comparators":[{"type":"TextPartitionkeyComparator","collation":"binary"}],)"
      R"("hashers":[{"type":"IntegerPartitionKeyHasher"}]}},)"
      R"({"COMBINE":{"step_id":3,"union":true,"source_stepids":[0]}}]}]]})";
  // The step has no expressions and names column 0 in nullkeys, so it means IS NULL and finds
  // null_index 0, whose subplan is 4. The union refers to that step by its position 0 and not by
  // its step_id 9. Subplan 7 comes from other_subplans, which is added whatever the steps select.
  const auto pruning = parse<GlobalPartitionPruneState>(text);
  EXPECT_EQ(must(wire::to_json(pruning)), text);
  EXPECT_EQ(subplans_of(pruning), (Positions{4, 7}));
}

TEST(Pruning, SelectsNoMoreThanItMust) {
  // Range indexes have one entry more than there are bounds: entry i serves the keys below bound
  // i, and the last one the keys from the last bound up. Here [0, 10) is partition 0 and [10, 20)
  // is partition 1. The -1 at both ends sends the remaining keys to the default, 2.
  const PartitionedSchema ranges{.partattrs = 1,
                                 .strategy = PartitionStrategy::Range,
                                 .bound_info = {bound_at(0), bound_at(10), bound_at(20)},
                                 .indexes = {-1, 0, 1, -1},
                                 .default_index = 2};
  // List indexes run parallel to the bounds. Values 1 and 3 share partition 0, which is why "less
  // than 5" yields 0 twice: the result has an entry per bound and is not made unique. The default
  // joins in because it may hold unlisted values such as 4.
  const PartitionedSchema lists{.partattrs = 1,
                                .strategy = PartitionStrategy::List,
                                .bound_info = {bound_at(1), bound_at(3), bound_at(5)},
                                .indexes = {0, 0, 1},
                                .default_index = 2,
                                .null_index = 3};
  // For hashes the number of indexes is the modulus. The combined hash of 1, checked above, ends
  // in the hex digit 8, so modulo 4 it is 0, and indexes[0] is partition 3.
  const PartitionedSchema hashes{.partattrs = 1, .indexes = {3, 2, 1, 0}};
  // (1, MINVALUE), (1, 5), (1, MAXVALUE) and (2, 0).
  const auto pair = [](int32_t first, PartitionRangeDatumKind kind, int32_t second) {
    // For MINVALUE and MAXVALUE the kind alone places the bound, and the second number is just a
    // filler.
    return PartitionBoundInfo{{bound_at(first).bound_datum[0], bound_at(second).bound_datum[0]},
                              {VALUE, kind}};
  };
  // The conditions cover only the first of two columns. Equality with 1 therefore takes each range
  // whose lower bound starts with 1, including partition 3, which begins at (1, MAXVALUE).
  // "Greater than 1" starts behind all bounds that begin with 1 and leaves only partition 3.
  const PartitionedSchema pairs{.partattrs = 2,
                                .strategy = PartitionStrategy::Range,
                                .bound_info = {bound_at(0), pair(1, MINVALUE, 0), pair(1, VALUE, 5),
                                               pair(1, MAXVALUE, 0), pair(2, VALUE, 0)},
                                .indexes = {-1, 0, 1, 2, 3, -1}};

  const struct {
    const PartitionedSchema& schema;
    BTStrategy strategy;
    Cell value;
    Positions wanted;
  } cases[] = {
      {ranges, BTEqual, 0, {0}},     {ranges, BTEqual, 10, {1}},   {ranges, BTEqual, 25, {2}},
      {ranges, BTEqual, null, {}},   {ranges, BTLess, 10, {0, 2}}, {ranges, BTGreaterEqual, 10, {1, 2}},
      {lists, BTEqual, 5, {1}},      {lists, BTEqual, 4, {2}},     {lists, BTLess, 5, {0, 0, 2}},
      {lists, BTGreater, 3, {1, 2}}, {hashes, BTEqual, 1, {3}},    {pairs, BTEqual, 1, {1, 2, 3}},
      {pairs, BTLess, 1, {0}},       {pairs, BTGreater, 1, {3}},   {pairs, BTLessEqual, 1, {0, 1, 2, 3}}};
  for (const auto& [schema, strategy, value, wanted] : cases) {
    const auto step = key_step(strategy, {int4(value)});
    EXPECT_EQ(subplans_of(table_of(schema, 4, {step})), wanted)
        << wire::debug(schema.strategy) << wire::debug(step);
  }

  // Alone, the first step selects partitions 1 and 2 and the second 0, 1 and 2, so intersecting
  // partitions would keep the default, 2. It must not stay: one step reaches it through the keys
  // from 20 up, the other through those below 0. The intersection has to work on positions in
  // indexes, before they become partitions.
  const auto from_10 = key_step(BTGreaterEqual, {int4(10)});
  const auto to_15 = key_step(BTLess, {int4(15)});
  EXPECT_EQ(
      subplans_of(table_of(ranges, 3, {from_10, to_15, PartitionPruneStepCombine{.source_stepids = {0, 1}}})),
      Positions{1});
}

TEST(Pruning, FailsUnderACollationThatTheLibraryDoesNotKnow) {
  const auto text_bound = [](const char* text) {
    return PartitionBoundInfo{{Constant(Value::binary(text), ColumnType::BINARY)}, {VALUE}};
  };
  PartitionPruneStepOp step = key_step(BTEqual, {literal(ColumnType::BINARY, "c")});
  TextPartitionkeyComparator unknown;
  unknown.collation = "nope";
  // Replaces the comparators that key_step supplied. The collation has to be set before this,
  // because the step holds its comparator as const.
  step.comparators = {std::make_shared<const TextPartitionkeyComparator>(std::move(unknown))};
  for (const PartitionStrategy strategy : {PartitionStrategy::Range, PartitionStrategy::List}) {
    // One schema serves both strategies. A range needs three indexes for two bounds, while a list
    // uses one per bound and leaves the third unused.
    const PartitionedSchema schema{.partattrs = 1,
                                   .strategy = strategy,
                                   .bound_info = {text_bound("b"), text_bound("d")},
                                   .indexes = {-1, 0, 1},
                                   .default_index = 2};
    const GlobalPartitionPruneState pruning{.multi_prune_state = {{{table_of(schema, 3, {step})}}}};
    // The failed comparison must come out as an error from both searches. Taking it for "not
    // found" would quietly select the default partition and lose rows.
    EXPECT_EQ(error_of(pruning.find_matching_subplans({})), "Invalid collation nope")
        << wire::debug(strategy);
  }
}

TEST(Pruning, DescendsIntoSubPartitionsAndRefusesACycle) {
  // The key condition "greater than 5" selects all three ranges, so what follows depends on the
  // maps alone.
  GlobalPartitionPruneState pruning = range_pruning({0, 10, 20, 30}, BTGreater, int4(5));
  std::vector<LocalPartitionPrune>& tables = pruning.multi_prune_state[0].tables;
  // Partition 0 leads to subplan 0 and partition 1 to table 1. Partition 2 has neither a subplan
  // nor a table and adds nothing.
  tables[0].subplan_map = {0, null, null};
  tables[0].subpart_map = {null, 1, null};
  // Without steps a table yields its present_parts in their given order, here 2 and then 0, hence
  // subplans 7 and 5. It needs no schema for that. Its partition 2 also points back to table 0,
  // but this is ignored as long as a subplan is set.
  tables.push_back({.subplan_map = {5, 6, 7}, .subpart_map = {null, null, 0}, .present_parts = {2, 0}});
  EXPECT_EQ(subplans_of(pruning), (Positions{0, 7, 5}));

  // With the subplan gone, partition 2 of table 1 is followed to table 0, which is already being
  // visited.
  tables[1].subplan_map[2] = null;
  EXPECT_THAT(error_of(pruning.find_matching_subplans({})), HasSubstr("cyclic"));
}

TEST(Pruning, ChecksEveryPositionThatThePlanGives) {
  using Table = LocalPartitionPrune;
  // Each function breaks one thing in a table that is otherwise valid, and the text beside it must
  // occur in the panic. Where subpart_map is at stake, the subplan is cleared first, since a
  // subplan would be taken without looking there.
  const std::pair<const char*, void (*)(Table&)> defects[] = {
      {"indexes", [](Table& table) { table.schema->indexes.resize(1); }},
      {"subplan_map", [](Table& table) { table.subplan_map.clear(); }},
      {"subpart_map", [](Table& table) { table.subplan_map[0] = null, table.subpart_map.clear(); }},
      {"partitioned tables", [](Table& table) { table.subplan_map[0] = null, table.subpart_map[0] = 1; }},
      {"earlier steps",
       [](Table& table) {
         // The combine becomes step 1 and names itself as its source. A source has to come before
         // the step that uses it.
         table.exec_pruning_steps.emplace_back(PartitionPruneStepCombine{.source_stepids = {1}});
       }},
      {"comparators", [](Table& table) { std::get<0>(table.exec_pruning_steps[0]).comparators.clear(); }},
      {"bound is NULL", [](Table& table) { table.schema->bound_info[1].bound_datum[0].val.reset(); }},
      {"no schema", [](Table& table) { table.schema.reset(); }},
      {"divisor of zero", [](Table& table) { table.schema = PartitionedSchema{.partattrs = 1}; }}};
  for (const auto& [message, spoil] : defects) {
    // Built anew for each defect, so that they do not add up. Key 5 lies between the bounds 0 and
    // 10 and needs entry 1 of indexes, which the first defect cuts off.
    GlobalPartitionPruneState pruning = range_pruning({0, 10}, BTEqual, int4(5));
    spoil(pruning.multi_prune_state[0].tables[0]);
    EXPECT_THAT(panic_of([&] { return pruning.find_matching_subplans({}); }), HasSubstr(message));
  }
}

// Random layouts and conditions, against a model that places and tests every possible key.

constexpr int32_t KEY_VALUES = 6;
using Key = std::vector<std::optional<int32_t>>;
using Tuple = std::vector<int32_t>;

int32_t below(Random& random, int32_t bound) { return static_cast<int32_t>(random.below(bound)); }

// A schema and the model's view of it. The bounds must be in ascending order and match
// schema.bound_info one to one, since partition_of uses positions in them as positions in
// schema.indexes.
struct Layout {
  PartitionedSchema schema;
  /// With INT32_MIN and INT32_MAX for the two infinite kinds.
  std::vector<Tuple> bounds;

  /// Negative if no partition takes the key.
  int32_t partition_of(const Key& key) const {
    // Nulls are left out. A hash skips them, and for the other strategies a tuple shorter than the
    // key reveals that there was one.
    Tuple values;
    for (const auto& value : key) {
      if (value) values.push_back(*value);
    }
    int32_t partition = -1;
    if (schema.strategy == PartitionStrategy::Hash) {
      // A key of nothing but nulls keeps this 0 and goes to indexes[0].
      uint64_t hash = 0;
      for (const int32_t value : values)
        hash = hash_combine(hash, must(IntegerPartitionKeyHasher().hash(Value::int4(value))));
      partition = schema.indexes[hash % schema.indexes.size()];
    } else if (values.size() < key.size()) {
      partition = schema.null_index;
    } else if (schema.strategy == PartitionStrategy::Range) {
      // Finds the first bound above the key, so a key equal to a bound falls in the range that
      // starts there. With bounds 0 and 3, key 3 gets position 2, the entry behind the last bound.
      partition = schema.indexes[std::ranges::upper_bound(bounds, values) - bounds.begin()];
    } else if (const auto listed = std::ranges::find(bounds, values); listed != bounds.end()) {
      partition = schema.indexes[listed - bounds.begin()];
    }
    // A gap, an unlisted value and a null without a partition of its own all end up here and fall
    // to the default, if there is one.
    return partition >= 0 ? partition : schema.default_index;
  }
};

// Partitions 0 to 9 are for the indexes, 10 is for nulls and 11 is the default, so a wrong choice
// among these roles shows.
constexpr int32_t PARTITIONS = 12;

Layout random_layout(PartitionStrategy strategy, Random& random) {
  const bool is_range = strategy == PartitionStrategy::Range;
  const bool is_list = strategy == PartitionStrategy::List;
  Layout layout{.schema = {.partattrs = is_list ? 1 : 1 + random.below(3), .strategy = strategy}};
  PartitionedSchema& schema = layout.schema;

  std::set<Tuple> bounds;
  // A hash layout gets at least one bound, because the number of its indexes is a divisor. Ranges
  // and lists may have none.
  for (int32_t tries = below(random, 9) + int{!is_range && !is_list}; tries > 0; --tries) {
    Tuple bound;
    while (bound.size() < schema.partattrs) {
      // An infinite column fills all later ones with the same kind, as in (2, MAX, MAX), so that
      // no finite value follows an infinite one.
      if (is_range && random.chance(0.2))
        bound.resize(schema.partattrs, random.chance(0.5) ? INT32_MIN : INT32_MAX);
      else
        bound.push_back(below(random, KEY_VALUES));
    }
    bounds.insert(bound);
  }
  layout.bounds.assign(bounds.begin(), bounds.end());
  for (const Tuple& bound : bounds) {
    PartitionBoundInfo& info = schema.bound_info.emplace_back();
    for (const int32_t value : bound) {
      info.bound_datum.emplace_back(Value::int4(value), ColumnType::INT4);
      info.bound_kind.push_back(value == INT32_MIN ? MINVALUE : (value == INT32_MAX ? MAXVALUE : VALUE));
    }
    // The first range entry serves the keys below the lowest bound and has no partition. Later
    // gaps are random, and lists have none because each listed value belongs to a partition.
    const bool gap = !is_list && ((is_range && schema.indexes.empty()) || random.chance(0.2));
    schema.indexes.push_back(gap ? -1 : below(random, PARTITIONS - 2));
  }
  // The extra entry for keys from the last bound up. A range layout without bounds has only this
  // one.
  if (is_range) schema.indexes.push_back(-1);
  if ((is_range || is_list) && random.chance(0.7)) schema.default_index = PARTITIONS - 1;
  if (is_list && random.chance(0.5)) schema.null_index = PARTITIONS - 2;
  return layout;
}

using Condition = std::function<bool(const Key&)>;

/// Equalities and IS NULL on some first columns. The last of them may be another comparison instead.
Condition add_comparison(const PartitionedSchema& schema, std::vector<PartitionPruneStep>& steps,
                         Random& random) {
  // The values 1 to 5 run from BTLess to BTGreater with BTEqual in the middle, an order that the
  // returned predicate relies on too. Hash partitions can be found by equality only.
  const auto strategy =
      schema.strategy == PartitionStrategy::Hash ? BTEqual : static_cast<BTStrategy>(1 + random.below(5));
  // An entry left empty means IS NULL. The step gets the same split in two: {3, null, 5} becomes
  // the values 3 and 5 with nullkeys {1}.
  Key wanted(1 + random.below(schema.partattrs));
  Exprs values;
  std::vector<size_t> nullkeys;
  for (size_t column = 0; column < wanted.size(); ++column) {
    if (random.chance(0.15)) {
      nullkeys.push_back(column);
    } else {
      wanted[column] = below(random, KEY_VALUES);
      values.push_back(int4(wanted[column]));
    }
  }
  steps.emplace_back(key_step(strategy, values, nullkeys));
  return [=](const Key& key) {
    const size_t last = wanted.size() - 1;
    if (!std::equal(wanted.begin(), wanted.end() - 1, key.begin())) return false;
    // IS NULL holds for a null only, and a comparison with a null key does not hold, whatever the
    // strategy.
    if (!wanted[last] || !key[last]) return wanted[last] == key[last];
    if (key[last] == wanted[last]) return strategy != BTLess && strategy != BTGreater;
    return key[last] < wanted[last] ? strategy < BTEqual : strategy > BTEqual;
  };
}

Condition add_condition(const PartitionedSchema& schema, std::vector<PartitionPruneStep>& steps,
                        Random& random, int depth) {
  if (depth == 0 || random.chance(0.4)) return add_comparison(schema, steps, random);
  PartitionPruneStepCombine combine{.is_union = random.chance(0.5)};
  std::vector<Condition> sources(random.below(4));
  for (Condition& source : sources) {
    source = add_condition(schema, steps, random, depth - 1);
    // A condition appends its own step last, after its sources, so the last position is the one to
    // refer to. This also keeps sources ahead of the combine.
    combine.source_stepids.push_back(steps.size() - 1);
  }
  steps.emplace_back(combine);
  // A combine without sources restricts nothing, even as a union. any_of would be false for an
  // empty list, so this case goes to all_of, which is true.
  return [sources, any = combine.is_union && !sources.empty()](const Key& key) {
    const auto holds = [&](const Condition& source) { return source(key); };
    return any ? std::ranges::any_of(sources, holds) : std::ranges::all_of(sources, holds);
  };
}

std::vector<Key> all_keys(size_t columns) {
  if (columns == 0) return {Key()};
  std::vector<Key> keys;
  for (Key key : all_keys(columns - 1)) {
    // The comma appends the null before the key is copied. The loop below then overwrites that
    // last column with -1 to 6. Both ends lie outside the finite bounds, which use 0 to 5. This
    // makes 9 keys for one column, 81 for two and 729 for three.
    keys.push_back((key.emplace_back(), key));
    for (key.back() = -1; key.back() <= KEY_VALUES; ++*key.back()) keys.push_back(key);
  }
  return keys;
}

TEST(Pruning, NeverDropsAPartitionThatHoldsAMatchingRow) {
  const std::vector<Key> keys[] = {all_keys(1), all_keys(2), all_keys(3)};
  // The seed picks the strategy in turn, 3000 layouts for each, and is printed on failure so that
  // the case can be repeated.
  for (uint64_t seed = 0; seed < 9000; ++seed) {
    Random random(seed);
    const Layout layout = random_layout(static_cast<PartitionStrategy>(seed % 3), random);
    std::vector<PartitionPruneStep> steps;
    const Condition matches = add_condition(layout.schema, steps, random, 2);
    const LocalPartitionPrune table = table_of(layout.schema, PARTITIONS, steps);
    const Positions chosen = subplans_of(table);
    for (const Key& key : keys[layout.schema.partattrs - 1]) {
      // Keys that do not match, or that no partition takes, count as -1 and demand nothing.
      const int32_t partition = matches(key) ? layout.partition_of(key) : -1;
      ASSERT_TRUE(partition < 0 || std::ranges::count(chosen, partition) > 0)
          << "seed " << seed << ", key " << wire::debug(key) << ", " << wire::debug(table);
    }
  }
}

}  // namespace
}  // namespace engine::plan::prune
