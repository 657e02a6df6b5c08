// The plan format as peers know it. Every text here is written by hand: one copied from the writer's output
// would agree with any misspelling.

#include <gmock/gmock.h>

#include <set>

#include "engine/src/instrument.h"
#include "engine/src/plan/aggregate/hashagg.h"
#include "engine/src/plan/append/append.h"
#include "engine/src/plan/hashjoin/hashjoin.h"
#include "engine/src/plan/indexscan/indexscan.h"
#include "engine/src/plan/series.h"
#include "engine/src/plan/sort/plan.h"
#include "engine/src/scalar/function_register.h"
#include "engine/tests/format/canonical.h"

namespace engine::test {
namespace {

using namespace plan;
using namespace plan::prune;
using aggregate::AggregateFunction;
using indexscan::ScanKeyComparator;
using series::SeriesTransform;

const std::string AGGREF_FIELDS =
    R"x("signature":"sum(int4)","aggno":1,"split":"Final","typ":"INT8","location":-1,"distinct":true,)x"
    R"("distinct_rows":2,"input_collation":["binary",null],"children":[$])";
const std::string AGGREF = "{" + AGGREF_FIELDS + "}";
const std::string COUNT = R"({"type":"CountStar","inner":{"input":null},"aggref":)" + AGGREF + "}";
const std::string AGG_STATE = R"({"group_columns":[$],"collations":[null,"binary"],"aggs":[)" + COUNT +
                              R"(],"targetlist":[],"having":$,"aggkind":"Initial","numGroups":7})";

const std::string INDEX = R"({"schema":"s","table":"t","name":"i","columns":["a","b"]})";
const std::string SCAN_KEY =
    R"({"attnos":[1,2],"typs":["INT4","DATE"],"strategy":"BTLess","arguments":[$,$]})";
const std::string SCAN_KEYS =
    R"({"scankeys":[)" + SCAN_KEY + R"(],"comparators":[{"type":"FloatComparator"}]})";

const std::string JOIN_STATE =
    R"({"jointype":3,"hashclauses":[$],"probeclauses":[$,$],"collations":["binary",null],"join_clauses":$,)"
    R"("other_clauses":$,"target_list":[$],"outerattrs":["INT2"],"innerattrs":["INT4"],"resultattrs":["INT8"]})";

const std::string SORT_ITEM = R"({"col_idx":1,"col_type":"BINARY","direction":"SortbyDesc","nullfirst":true,)"
                              R"("collation":"binary","constant_size":false,"prefix_size":9})";
const std::string SORT = R"({"adjusted_input":[$],"sort_columns":[)" + SORT_ITEM +
                         R"(],"variant_columns":[1],"entry_size":9,"limit":18446744073709551615})";

const std::string BOUND = R"({"bound_datum":[{"val":{"INT4":5},"typ":"INT4"}],"bound_kind":["VALUE"]})";
const std::string SCHEMA = R"({"partattrs":1,"strategy":"List","bound_info":[)" + BOUND +
                           R"(],"indexes":[0,-1],"default_index":2,"null_index":-1})";
const std::string STEP =
    R"({"step_id":1,"strategy":"BTGreater","nullkeys":[2],"exprs":[$],)"
    R"("comparators":[{"type":"FloatPartitionKeyComparator"}],"hashers":[{"type":"IntegerPartitionKeyHasher"}]})";
const std::string COMBINE = R"({"step_id":2,"union":true,"source_stepids":[0,1]})";
const std::string LOCAL_PRUNE =
    R"({"schema":)" + SCHEMA +
    R"(,"nparts":2,"subplan_map":[0,null],"subpart_map":[1,null],"present_parts":[1],)"
    R"("exec_pruning_steps":[{"STEP":)" +
    STEP + R"(},{"COMBINE":)" + COMBINE + "}]}";
const std::string GLOBAL_PRUNE = R"({"other_subplans":[3],"multi_prune_state":[[)" + LOCAL_PRUNE + "],[]]}";

const std::string LEAF =
    R"({"task_id":2,"name":"","plan":{"type":"Series","from":0,"to":1,"transform":null},)"
    R"("resultattrs":[],"children":[],"paramset":[],"extern_paramset":[]})";

/// Every word of `heads` before every word of `tails`.
Words joined(std::string_view heads, std::string_view tails) {
  Words names;
  for (const std::string& head : words(heads)) {
    for (const std::string& tail : words(tails)) names.push_back(head + tail);
  }
  return names;
}

/// Checks the records of an interface's tags, and at its end that the registry holds just those.
template <class Interface>
class Roll {
 public:
  explicit Roll(size_t count) : count_(count) {}
  Roll(const Roll&) = delete;
  Roll& operator=(const Roll&) = delete;
  ~Roll() {
    EXPECT_EQ(called_.size(), count_);
    EXPECT_THAT(wire::registry<Interface>().tags(), testing::ElementsAreArray(sorted(called_)));
  }

  /// `fields` are the entries after the tag.
  void call(const Words& tags, const std::string& fields = "", const Traits& traits = {}) {
    for (const std::string& tag : tags) {
      const std::string text = fmt::format(R"({{"{}":"{}"{}{}}})", Interface::INTERFACE.tag_key, tag,
                                           fields.empty() ? "" : ",", fields);
      expect_canonical(reread<std::shared_ptr<const Interface>>, text, traits);
    }
    excuse(tags);
  }
  void excuse(const Words& tags) { called_.insert(called_.end(), tags.begin(), tags.end()); }

 private:
  size_t count_;
  Words called_;
};

template <class Record>
void expect_plain(std::string_view name, const std::string& text, const Traits& traits = {}) {
  expect_plain_record(reread<Record>, name, text, traits);
}

TEST(Records, PlanNodes) {
  Roll<PlanNode> nodes(22);
  nodes.call(
      {"SeqScan"},
      R"("schema":"s","table":"t","parallelism":2,"read_fields":[["a","INT4"],["b","DATE"]],"quals":$,)"
      R"("targetlist":[$],"snapshot_donor":3)",
      {"quals targetlist", "usize u32"});
  nodes.call(
      {"IndexScan"},
      R"("index":)" + INDEX + R"(,"scankeys":)" + SCAN_KEYS +
          R"(,"index_only":true,"parallelism":2,"read_fields":[["a","INT4"]],"quals":$,"targetlist":[$],)"
          R"("snapshot_donor":3)",
      {"scankeys quals targetlist", "usize u32"});
  nodes.call(
      {"RemoteScan"},
      R"("database_url":"mysql://u:p@h/d","query":"select ?","query_params":[$],"result_type":["TIME"],)"
      R"("quals":$,"targetlist":[$],"snapshot":3)",
      {"quals targetlist", "u32"});
  nodes.call({"HashJoin"}, R"("state":)" + JOIN_STATE + R"(,"num_buckets":-1,"num_batches":2)",
             {"", "i32 i32"});
  nodes.call({"Nestloop"},
             R"("jointype":1,"join_clauses":$,"other_clauses":$,"target_list":[$],"nest_params":{"27":$},)"
             R"("batch_mode":true,"semianti_batch_size":2,"parallelism":3)",
             {"join_clauses other_clauses target_list nest_params", "usize usize usize"});
  nodes.call(words("SimpleHashAggregation PartialHashAggregation FinalHashAggregation HashAggWorker"),
             R"("state":)" + AGG_STATE);
  nodes.call({"PartitionedHashAggregation"}, R"("state":)" + AGG_STATE + R"(,"input_layout":["BOOL"])");
  nodes.call({"HugePartitionedHashAggregation"}, R"("state":)" + AGG_STATE + R"(,"nbuckets":2,"work_mem":3)",
             {"", "usize usize"});
  nodes.call({"MergeSort"}, R"("sort":)" + SORT + R"(,"work_mem_bytes":2,"target_list":[$])",
             {"target_list", "usize"});
  nodes.call({"Limit"}, R"("offset":$,"limit":$,"targetlist":[$])", {"offset limit targetlist"});
  nodes.call({"Projection"}, R"("quals":$,"targetlist":[$])", {"quals targetlist"});
  nodes.call({"Unique"},
             R"("unique_clauses":[$],"collations":[null],"ndistinct":2,"quals":$,"targetlist":[$])",
             {"quals targetlist", "usize"});
  nodes.call({"Series"}, R"("from":-1,"to":2,"transform":{"transform":"Modular"})", {"transform", "i32 i32"});
  nodes.call({"Append"}, R"("tlist":[$],"prune_state":)" + GLOBAL_PRUNE, {"tlist prune_state"});
  nodes.call({"Motion"}, R"("target_url":"http://h:1","target_list":[$],"task":)" + LEAF, {"target_list"});
  nodes.excuse(words("LocalSort GlobalSort HJBuilderWorker HJProbeWorker"));
}

TEST(Records, WorkerNodesCanBeNeitherReadNorWritten) {
  const struct {
    const char* tag;
    const char* number;
    const char* runtime_only;
  } cases[] = {
      {"LocalSort", "part_id", "state"},
      {"GlobalSort", "id", "state partitions next result"},
      {"HJBuilderWorker", "worker", "hybrid_hashjoin state collations"},
      {"HJProbeWorker", "worker", "state hybrid_hashjoin barrier"},
  };
  for (const auto& [tag, number, runtime_only] : cases) {
    SCOPED_TRACE(tag);
    const auto read_with = [&](std::string_view key, std::string_view value) {
      return reread<std::shared_ptr<const PlanNode>>(
          fmt::format(R"({{"type":"{}","{}":{}}})", tag, key, value));
    };
    EXPECT_EQ(read_with("other", "0"), fmt::format("missing field `{}`", number));
    EXPECT_EQ(read_with(number, "-1"), "invalid value: integer `-1`, expected usize");
    EXPECT_EQ(read_with(number, "0"), fmt::format("missing field `{}`", words(runtime_only).front()));
    for (const std::string& key : words(runtime_only))
      EXPECT_EQ(read_with(key, "0"), "This is a dummy deserializer");

    const auto factory = wire::registry<PlanNode>().find(tag).value();
    const TaskPtr worker = task_of(std::static_pointer_cast<const PlanNode>(factory.make(factory.row)));
    EXPECT_EQ(error_of(wire::to_json(task_of(R"({"type":"Limit"})", {worker}))),
              "This is a dummy serializer");
  }
}

TEST(Records, AColumnParameterCanBeNeitherReadNorWritten) {
  EXPECT_EQ(reread<ParamVal>(R"({"COLUMN":{"atttype":"INT4","array":[]}})"),
            "not implemented: deserialize array");
  const TaskParams params{.exec_params = {column_of(ColumnType::INT4, {1})}};
  EXPECT_EQ(panic_of([&] { return wire::to_json(params); }), "not implemented: serialize array");
  EXPECT_THAT(wire::debug(params), testing::HasSubstr("COLUMN(Column { atttype: INT4"));
}

TEST(Records, PlainRecords) {
  expect_plain<Task>("Task",
                     R"({"task_id":1,"name":"a\"b","plan":{"type":"Limit","offset":null,"limit":null,)"
                     R"("targetlist":null},"resultattrs":["INT4"],"children":[)" +
                         LEAF + R"(],"paramset":[2],"extern_paramset":[3]})",
                     {"", "u64 u32 u32"});
  expect_plain<PlanConfig>(
      "PlanConfig",
      R"({"instrument":true,"batch_size":1,"hashjoin_concurrency":2,"nestloop_concurrency":3,)"
      R"("aggregation_concurrency":4,"sort_concurrency":5,"channel_size":6})",
      {"", "usize usize usize usize usize usize"});
  expect_plain<TaskParams>(
      "TaskParams", R"({"exec_params":[null,{"VALUE":{"val":null,"typ":"DATE"}}],"extern_params":[]})");
  expect_plain<Instrumentation>(
      "Instrumentation",
      R"({"first_tuple":{"secs":1,"nanos":2},"counter":{"secs":3,"nanos":4},"ntuples":5,"nloops":6})",
      {"", "usize usize"});
  expect_plain<Constant>("Constant", R"({"val":{"BOOL":true},"typ":"INT8"})", {"val"});
  expect_plain<typ::MonthDayNano>("MonthDayNano", R"({"month":1,"day":-2,"ns":3})", {"", "i32 i32 i64"});
  expect_plain<ScalarAggref>("ScalarAggref", AGGREF, {"", "usize i32 usize"});
  expect_plain<aggregate::AggState>("AggState", AGG_STATE,
                                    {"group_columns collations aggs targetlist having", "usize"});
  expect_plain<indexscan::IndexInfo>("IndexInfo", INDEX);
  expect_plain<indexscan::ScanKeys>("ScanKeys", SCAN_KEYS);
  expect_plain<indexscan::IndexScanKey>("IndexScanKey", SCAN_KEY, {"", "usize"});
  expect_plain<hashjoin::HashJoinState>("HashJoinState", JOIN_STATE,
                                        {"join_clauses other_clauses target_list", "usize"});
  expect_plain<sort::Sort>("Sort", SORT, {"adjusted_input", "usize usize usize"});
  expect_plain<sort::SortItem>("SortItem", SORT_ITEM, {"collation", "usize usize"});
  expect_plain<GlobalPartitionPruneState>("GlobalPartitionPruneState", GLOBAL_PRUNE, {"", "usize"});
  expect_plain<LocalPartitionPrune>("LocalPartitionPrune", LOCAL_PRUNE,
                                    {"schema", "usize usize usize usize"});
  expect_plain<PartitionedSchema>("PartitionedSchema", SCHEMA, {"", "usize i32 i32 i32"});
  expect_plain<PartitionBoundInfo>("PartitionBoundInfo", BOUND);
  expect_plain<PartitionPruneStepOp>("PartitionPruneStepOp", STEP, {"", "usize usize"});
  expect_plain<PartitionPruneStepCombine>("PartitionPruneStepCombine", COMBINE, {"", "usize usize"});
}

TEST(Records, ComparatorsHashersAndTransforms) {
  Roll<ScanKeyComparator> scan_keys(5);
  scan_keys.call(joined("Integer Float Decimal Temporal", "Comparator"));
  scan_keys.call({"TextComparator"}, R"("collation":"binary")");
  Roll<PartitionKeyComparator> partition_keys(3);
  partition_keys.call(joined("Integer Float", "PartitionKeyComparator"));
  partition_keys.call({"TextPartitionkeyComparator"}, R"("collation":"binary")");
  Roll<PartitionKeyHasher>(1).call({"IntegerPartitionKeyHasher"});
  Roll<SeriesTransform>(2).call({"Modular", "RandomInteger"});
}

TEST(Records, Expressions) {
  constexpr const char* MIXED_PAIRS = "i2i4 i2i8 i4i2 i4i8 i8i2 i8i4 f4f8 f8f4";
  constexpr const char* ARITHMETIC = "Plus Sub Mul Div Rem";
  constexpr const char* COMPARISONS = "LT LE GT GE EQ NE";
  Words casts = joined("Casti2to Casti4to Casti8to Castf4to Castf8to", "i2 i4 i8 f4 f8");
  std::erase_if(casts, [](const std::string& tag) { return tag.ends_with(tag.substr(4, 2)); });

  Roll<ScalarNode> nodes(262);
  for (const Words& tags : {
           joined(ARITHMETIC, "i2 i4 i8 f4 f8"),
           joined(ARITHMETIC, MIXED_PAIRS),
           joined(COMPARISONS, "i2i2 i4i4 i8i8 f4f4 f8f8"),
           joined(COMPARISONS, MIXED_PAIRS),
           joined("Date DateTimestamp Time Timestamp TimestampDate TimestampTz", COMPARISONS),
           joined("PlusDate SubDate", "Interval Days"),
           joined("Add Sub", "TimestampInterval TimestampTzInterval TimeInterval"),
           joined("Sub", "Date Time Timestamp TimestampTz"),
           words("AddDateTime AddTimeDate Date2Timestamp Timestamp2Date"),
           casts,
       }) {
    nodes.call(tags, R"("inputs":[$,$])");
  }
  nodes.call(joined("Decimal", "Plus Sub Mul Div LT LE GT GE EQ NE"), R"("input":[$,$])");
  // Too few operands are refused when they are evaluated, not here.
  nodes.call({"ScalarCoalesce", "SubString"}, R"("input":[])");
  nodes.call(joined("DecimalFrom", "Int2 Int4 Int8 F32 F64"), R"("input":[$],"typ":"DECIMAL")");
  for (const Words& tags :
       {joined("Text Bpchar Varchar", "LT LE GT GE NEq"), words("TextEqr BpcharEq VarcharEqr")})
    nodes.call(tags, R"("input":[$,$],"typ":"INT4","collation":"unknown")");
  nodes.call({"Constant"}, R"("val":{"INT2":1},"typ":"INT8")", {"val"});
  nodes.call({"Parameter"}, R"("external":true,"paramid":3,"typ":"INT4")", {"", "u32"});
  nodes.call({"Variable"}, R"("ty":"TIME","varno":"InnerVar","attrno":0)", {"", "usize"});
  nodes.call({"ScalarAggref"}, AGGREF_FIELDS, {"", "usize i32 usize"});
  nodes.call({"ScalarBool"}, R"("input":[$],"ty":"NOT")");
  nodes.call({"ScalarNullTest"}, R"("test_isnull":false,"input":[$])");
  nodes.call({"CaseWhenExpr"}, R"("input":[$,$,$],"ty":"DATE")");
  nodes.call({"DatePart"}, R"("input":[$],"dtk":"DtkISODow")");
  nodes.call({"StringTrim"}, R"("input":[$,$],"doltrim":true,"dortrim":false)");
  nodes.call({"SimpleTextMatch"},
             R"("input":[$],"match_text":[97,255],"match_type":"MatchAny","collation":"","not":true)",
             {"", "u8"});

  std::set<std::string> signatures;
  for (const scalar::ScalarFunc& function : scalar::scalar_funcs()) signatures.insert(function.signature);
  EXPECT_EQ(signatures.size(), 275);
  EXPECT_THAT(signatures,
              testing::IsSupersetOf(
                  words("%(float4,float8) <>(int8,int2) <=(date,timestamp) +(date,i32) +(time,date) "
                        "/(numeric,numeric) =(bpchar,bpchar) float4(float8) numeric(float4) date(timestamp) "
                        "substring(text,int4,int4) date_part(text,time) !~~(bytea,bytea) text(bpchar)")));
}

TEST(Records, AggregateFunctions) {
  const auto extreme = [](const char* initval) {
    return fmt::format(R"({{"ty":"INT8","input":$,"initval":{}}})", initval);
  };
  const auto sum = [](const char* initval) {
    return fmt::format(R"({{"ty":"INT8","input":$,"initval":{},"_mark":null}})", initval);
  };
  const auto avg = [](const char* initval) {
    return fmt::format(R"({{"input":$,"initval":{},"_mark":null}})", initval);
  };
  const struct {
    Words tags;
    const char* record;
    std::string inner;
    Traits traits;
  } cases[] = {
      {joined("Count",
              "Star Int2 Int4 Int8 Float4 Float8 Decimal Bool Date Time TimeStamp TimeStampTz Interval Text"),
       "AggregateCount",
       R"({"input":$})",
       {"input"}},
      {joined("Max Min", "Int2"), "AggregateMaxMin", extreme("-32768"), {"", "i16"}},
      {joined("Max Min", "Int4"), "AggregateMaxMin", extreme("2147483647"), {"", "i32"}},
      {joined("Max Min", "Int8"), "AggregateMaxMin", extreme("-9223372036854775808"), {"", "i64"}},
      {joined("Max Min", "Float4"), "AggregateMaxMin", extreme("3.4028235e38"), {"", "f32"}},
      {joined("Max Min", "Float8"), "AggregateMaxMin", extreme("-1.7976931348623157e308"), {"", "f64"}},
      {joined("Max Min", "Decimal"), "AggregateDecimalMaxMin", R"({"input":$})"},
      {joined("Sum", "Int2 Int4"), "AggregateSum", sum("1"), {"", "i64"}},
      {{"SumInt8"}, "AggregateSum", sum("18446744073709551616"), {"", "i128"}},
      {{"SumFloat4"}, "AggregateSum", sum("0.1"), {"", "f32"}},
      {{"SumFloat8"}, "AggregateSum", sum("0.0"), {"", "f64"}},
      {{"SumDecimal"}, "AggregateDecimalSum", R"({"input":$})"},
      {joined("Avg", "Int2 Int4"), "AggregateAvg", avg("1"), {"", "i64"}},
      {{"AvgInt8"}, "AggregateAvg", avg("-170141183460469231731687303715884105728"), {"", "i128"}},
      {joined("Avg", "Float4 Float8"), "AggregateAvg", avg("2.0"), {"", "f64"}},
      {{"AvgDecimal"}, "AggregateDecimalAvg", R"({"input":$})"},
      {joined("Any", "Bool Int2 Int4 Int8 Float4 Float8 Date Time Timestamp TimestampTz Interval"),
       "AggregateAny", R"({"ty":"TIME","input":$,"_mark":null})"},
      {{"AnyText"}, "AggregateDynAny", R"({"ty":"BINARY","in_slot":2})", {"", "usize"}},
      {{"AnyDecimal"}, "AggregateDecimalAny", R"({"ty":"DECIMAL","input":$})"},
  };
  Roll<AggregateFunction> functions(51);
  for (const auto& [tags, record, inner, traits] : cases) {
    functions.call(tags, fmt::format(R"("inner":{},"aggref":{})", inner, AGGREF));
    for (const std::string& tag : tags) {
      const auto reread_inner = [&](const std::string& text) {
        const std::string outcome = reread<aggregate::AggFn>(
            fmt::format(R"({{"type":"{}","inner":{},"aggref":{}}})", tag, text, with_expressions(AGGREF)));
        return outcome.starts_with('{') ? items_of(outcome).at(1).value : outcome;
      };
      expect_plain_record(reread_inner, record, inner, traits);
    }
  }
}

TEST(Records, Values) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"BOOL":false})", ""},
      {R"({"INT2":-32768})", "i16"},
      {R"({"INT4":5})", "i32"},
      {R"({"INT8":-9223372036854775808})", "i64"},
      {R"({"FLOAT4":0.1})", "f32"},
      {R"({"FLOAT8":1.5e-7})", "f64"},
      {R"({"DECIMAL":[2,0,0,0]})", "u8"},
      {R"({"BINARY":[97,98]})", "u8"},
      {R"({"DATA":-1})", "i32"},
      {R"({"TIME":1})", "i64"},
      {R"({"TIMESTAMP":9223372036854775807})", "i64"},
      {R"({"TIMESTAMPTZ":-2})", "i64"},
      {R"({"INTERVAL":{"month":1,"day":2,"ns":3}})", ""},
  };
  for (const auto& [text, number] : cases) {
    EXPECT_EQ(reread<MatValue>(text), text);
    EXPECT_EQ(number_types(reread<MatValue>, text), words(number));
  }
}

/// The failure of reading `text` as a `T`, with its place.
template <class T>
std::optional<wire::ReadError> refusal_of(const std::string& text) {
  register_tags();
  auto read = wire::parse<T>(text);
  if (read) return std::nullopt;
  return read.error();
}

TEST(Records, EveryPlaceThatHoldsADecimalRefusesWhatIsNotOne) {
  // `@` stands for the words of a DECIMAL value.
  const std::string constant = R"({"val":{"DECIMAL":@},"typ":"DECIMAL"})";
  const std::string expression = R"({"type":"Constant",)" + constant.substr(1);
  const struct {
    const char* place;
    std::optional<wire::ReadError> (*read)(const std::string&);
    std::string text;
  } places[] = {
      {"an expression in a task", refusal_of<Task>,
       R"({"task_id":1,"name":"","plan":{"type":"Projection","quals":null,"targetlist":[)" + expression +
           R"(]},"resultattrs":["DECIMAL"],"children":[)" + LEAF +
           R"(],"paramset":[],"extern_paramset":[]})"},
      {"an index key", refusal_of<indexscan::IndexScanKey>,
       R"({"attnos":[1],"typs":["DECIMAL"],"strategy":"BTLess","arguments":[)" + expression + "]}"},
      {"a partition bound", refusal_of<PartitionBoundInfo>,
       R"({"bound_datum":[)" + constant + R"(],"bound_kind":["VALUE"]})"},
      {"an aggregate's state", refusal_of<aggregate::AggState>,
       R"({"group_columns":[],"collations":[],"aggs":[],"targetlist":[],"having":)" + expression +
           R"(,"aggkind":"Initial","numGroups":7})"},
      {"a parameter", refusal_of<TaskParams>,
       R"({"exec_params":[],"extern_params":[null,{"VALUE":)" + constant + "}]}"},
  };
  const std::pair<std::string_view, std::string_view> malformed[] = {
      {"[1,6,0,8,1,0]", "[1, 6, 0, 8, 1, 0]"},
      {"[]", "[]"},
      {"[1]", "[1]"},
      {"[255,3,0,0,1,0]", "[255, 3, 0, 0, 1, 0]"},
      {"[5,255,0,0,1,0]", "[5, 255, 0, 0, 1, 0]"},
      {"[255,255,0,1,0]", "[255, 255, 0, 1, 0]"},
  };
  for (const auto& [place, read, text] : places) {
    SCOPED_TRACE(place);
    const auto with = [&](std::string_view words) {
      std::string filled = text;
      return filled.replace(filled.find('@'), 1, words);
    };
    for (const auto& [words, shown] : malformed) {
      const std::optional<wire::ReadError> refused = read(with(words));
      ASSERT_TRUE(refused) << words;
      EXPECT_EQ(refused->message, fmt::format("invalid value: sequence `{}`, expected a decimal", shown));
      // At the closing bracket, as an integer out of range is placed at its last digit.
      EXPECT_EQ(refused->column, text.find('@') + words.size()) << words;
    }
    const std::optional<wire::ReadError> two = read(with("[1,0,0,0,2,0]"));
    EXPECT_FALSE(two) << two->to_string();
  }
}

TEST(Records, EnumerationsListTheirNamesInOrder) {
  const auto in_record = [](std::string_view head) -> Reread {
    return [head](const std::string& text) { return reread<Expr>(std::string(head) + text + "}"); };
  };
  const std::pair<Reread, Words> cases[] = {
      {reread<ColumnType>,
       words("BOOL INT2 INT4 INT8 FLOAT4 FLOAT8 DECIMAL DATE TIME TIMESTAMP TIMESTAMPTZ INTERVAL BINARY")},
      {reread<MatValue>,
       words("BOOL INT2 INT4 INT8 FLOAT4 FLOAT8 DECIMAL BINARY DATA TIME TIMESTAMP TIMESTAMPTZ INTERVAL")},
      {reread<ParamVal>, words("VALUE COLUMN")},
      {reread<AggSplitKind>, words("Initial Final Simple")},
      {reread<BTStrategy>, words("BTLess BTLessEqual BTEqual BTGreaterEqual BTGreater")},
      {reread<sort::SortDirection>, words("SortbyDesc SortbyAsc")},
      {reread<PartitionStrategy>, words("Hash List Range")},
      {reread<PartitionRangeDatumKind>, words("MINVALUE MAXVALUE VALUE")},
      {reread<PartitionPruneStep>, words("STEP COMBINE")},
      {in_record(R"({"type":"ScalarBool","ty":)"), words("AND OR NOT")},
      {in_record(R"({"type":"Variable","varno":)"), words("InnerVar OuterVar DirectVar")},
      {in_record(R"({"type":"SimpleTextMatch","match_type":)"),
       joined("Match", "Left Right Any Full Normal")},
      {in_record(R"({"type":"DatePart","dtk":)"),
       joined("Dtk",
              "Number String Date Time Tz Ago Special Invalid Current Early Late Epoch Now Yesterday Today "
              "Tomorrow ZULU Delta Second Minute Hour Day Week Month Quarter Year Decade Century Millennium "
              "Millisec Microsec Julian Dow Doy TzHour TzMinute ISOYear ISODow")},
  };
  for (const auto& [read, names] : cases) {
    const bool two = names.size() == 2;
    EXPECT_EQ(read(R"("x")"), fmt::format("unknown variant `x`, expected {}`{}`", two ? "" : "one of ",
                                          fmt::join(names, two ? "` or `" : "`, `")));
  }
}

}  // namespace
}  // namespace engine::test
