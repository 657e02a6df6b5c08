// Reading a plan into its nodes, against RapidJSON's parse of the same text into a generic document.

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "bench/ratio.h"
#include "engine/src/registry.h"
#include "engine/src/task.h"
#include "engine/src/wire/wire.h"
#include "engine/tests/wire/sample_plan.h"

namespace {

using namespace engine;
using namespace engine::test;

// Joins a node's tag and its other members into one JSON object. `fields` must be one or more
// finished members without outer braces, since a comma is put between them and the tag.
// `tag_first` moves the tag but changes no content.
std::string node(std::string_view tag, std::string_view fields, bool tag_first) {
  return tag_first ? fmt::format(R"({{"type":"{}",{}}})", tag, fields)
                   : fmt::format(R"({{{},"type":"{}"}})", fields, tag);
}

std::string constant(int value, bool tag_first) {
  // The factor spreads the values out, so `constant(4)` writes 31676. The deepest expression asked
  // for here, 55, gives 435545, which still fits an INT4.
  return node("Constant", fmt::format(R"("val":{{"INT4":{}}},"typ":"INT4")", value * 7919), tag_first);
}

/// A chain of `depth` operators, as `a + b + c + ...` gives.
std::string expression(int depth, bool tag_first) {
  // The recursion ends only at 0, so a negative depth would never stop.
  if (depth == 0) return constant(0, tag_first);
  // The nesting is in the first input: depth 2 gives Plus(Plus(0, 7919), 15838). With tags last,
  // each Plus is named only after the whole text of its operands.
  return node(
      "Plus",
      fmt::format(R"("inputs":[{},{}])", expression(depth - 1, tag_first), constant(depth, tag_first)),
      tag_first);
}

/// A tree of scans, `height` levels high, each with four expressions.
std::string task(int height, int depth, bool tag_first) {
  // `{0}` puts one expression text in four places, so every scan carries four equal trees that are
  // each read in full.
  const std::string scan = fmt::format(
      R"("columns":[["l_orderkey","INT4"],["l_shipdate","DATE"],["l_returned","BOOL"]],)"
      R"("params":{{"0":{0},"1":{0},"2":{0},"3":{0}}},"bounds":null,"transform":null,"strategy":"Equal",)"
      R"("pattern":null,"not":false)",
      expression(depth, tag_first));
  // One subtree is written twice, so the text doubles with each level: height 3 gives 1 + 2 + 4 =
  // 7 scans and 28 expressions. Height 1 is the leaf, and a smaller height would recurse without
  // end. Siblings share a `task_id`, as it is only the height.
  const std::string children = height == 1 ? "" : fmt::format("{0},{0}", task(height - 1, depth, tag_first));
  return fmt::format(
      R"({{"task_id":{},"name":"scan of lineitem","plan":{},"children":[{}],"paramset":[1,2]}})", height,
      node("Scan", scan, tag_first), children);
}

/// The engine's own records: a two-phase aggregation over a join of two filtered scans, as a planner sends
/// it.
namespace engine_plan {

std::string variable(int attrno, std::string_view varno = "DirectVar") {
  return fmt::format(R"({{"type":"Variable","ty":"INT4","varno":"{}","attrno":{}}})", varno, attrno);
}

std::string constant(int value) {
  return fmt::format(R"({{"type":"Constant","val":{{"INT4":{}}},"typ":"INT4"}})", value);
}

/// `a + 1 + 2 + ...`, `depth` operators deep.
std::string expression(int depth, std::string_view varno = "DirectVar") {
  // Each round wraps the tree so far as the first input, so depth 2 gives Plusi4(Plusi4(variable
  // 1, 1), 2), and depth 0 the bare variable.
  std::string tree = variable(1, varno);
  for (int i = 1; i <= depth; ++i)
    tree = fmt::format(R"({{"type":"Plusi4","inputs":[{},{}]}})", tree, constant(i));
  return tree;
}

// `plan` and `children` are pasted in as finished JSON. Several children must already be joined by
// commas, and an empty text gives an empty array.
std::string task(int id, std::string_view plan, std::string_view children) {
  return fmt::format(
      R"({{"task_id":{},"name":"fragment {}","plan":{},"resultattrs":["INT4","INT4","INT8"],"children":[{}],)"
      R"("paramset":[],"extern_paramset":[0]}})",
      id, id, plan, children);
}

std::string scan(int id, std::string_view table) {
  // Only the format string needs doubled braces. The parameter's JSON is an argument, which fmt
  // copies as it stands, so its braces are single.
  const std::string quals = fmt::format(
      R"({{"type":"ScalarBool","ty":"AND","input":[{{"type":"LEi4i4","inputs":[{},{}]}},)"
      R"({{"type":"ScalarNullTest","test_isnull":false,"input":[{}]}}]}})",
      expression(4), R"({"type":"Parameter","external":true,"paramid":0,"typ":"INT4"})", variable(2));
  return task(
      id,
      fmt::format(R"({{"type":"SeqScan","schema":"tpch","table":"{}","parallelism":4,)"
                  R"("read_fields":[["l_orderkey","INT4"],["l_quantity","INT4"],["l_shipdate","DATE"]],)"
                  R"("quals":{},"targetlist":[{},{},{}],"snapshot_donor":0}})",
                  table, quals, variable(1), expression(3), variable(2)),
      "");
}

std::string aggregation(std::string_view node, std::string_view kind) {
  // The delimiter `x` is needed because the text holds `sum(int4)"`, whose `)"` would end a plain
  // raw string.
  const std::string aggref = fmt::format(
      R"x({{"signature":"sum(int4)","aggno":0,"split":"{}","typ":"INT8","location":7,"distinct":false,)x"
      R"("distinct_rows":0,"input_collation":[null],"children":[{}]}})",
      kind, variable(2));
  const std::string sum = fmt::format(
      R"({{"type":"SumInt4","inner":{{"ty":"INT8","input":{},"initval":0,"_mark":null}},"aggref":{}}})",
      expression(2), aggref);
  const std::string count =
      fmt::format(R"({{"type":"CountStar","inner":{{"input":null}},"aggref":{}}})", aggref);
  // `aggref.substr(1)` drops the opening brace, so that a "type" member can be put in front of the
  // same fields; the closing brace still comes from `aggref`. The two target entries thus repeat
  // what the entries of "aggs" hold.
  return fmt::format(
      R"({{"type":"{}","state":{{"group_columns":[{},{}],"collations":[null,null],"aggs":[{},{},{}],)"
      R"("targetlist":[{{"type":"ScalarAggref",{},{{"type":"ScalarAggref",{}],"having":null,"aggkind":"{}",)"
      R"("numGroups":1000}}}})",
      node, variable(1), expression(2), sum, count, sum, aggref.substr(1), aggref.substr(1), kind);
}

// Built from the leaves up, since each piece is pasted into the next. Task 1 has child 2, whose
// motion holds task 4 inside its plan and not among its children; below that come join 5 and scans
// 6 and 7.
std::string plan() {
  const std::string join = fmt::format(
      R"({{"type":"HashJoin","state":{{"jointype":0,"hashclauses":[{}],"probeclauses":[{}],"collations":[null],)"
      R"("join_clauses":null,"other_clauses":{{"type":"NEi4i4","inputs":[{},{}]}},"target_list":[{},{},{}],)"
      R"("outerattrs":["INT4","INT4","INT4"],"innerattrs":["INT4","INT4","INT4"],)"
      R"("resultattrs":["INT4","INT4","INT4"]}},"num_buckets":0,"num_batches":1}})",
      expression(1, "InnerVar"), expression(1, "OuterVar"), variable(2, "OuterVar"), variable(2, "InnerVar"),
      variable(1, "OuterVar"), expression(2, "InnerVar"), variable(3, "OuterVar"));
  const std::string partial = task(4, aggregation("PartialHashAggregation", "Initial"),
                                   task(5, join, scan(6, "lineitem") + "," + scan(7, "orders")));
  const std::string motion = fmt::format(
      R"({{"type":"Motion","target_url":"http://node2:7000","target_list":null,"task":{}}})", partial);
  return task(1, aggregation("FinalHashAggregation", "Final"), task(2, motion, ""));
}

/// The same text with the keys of every object in byte order, as a client that sorts them sends it.
void write_sorted(const rapidjson::Value& value, rapidjson::Writer<rapidjson::StringBuffer>& out) {
  if (value.IsObject()) {
    // Pointers are sorted and not the members, so the parsed document stays as it is. They are
    // valid as long as `value` is.
    std::vector<const rapidjson::Value::Member*> members;
    for (const auto& member : value.GetObject()) members.push_back(&member);
    // Byte order moves the tags: in a Plusi4 "inputs" now comes before "type", and in a Constant
    // "type" falls between "typ" and "val".
    std::ranges::sort(members, {},
                      [](const auto* member) { return std::string_view(member->name.GetString()); });
    out.StartObject();
    for (const auto* member : members) {
      out.Key(member->name.GetString(), member->name.GetStringLength());
      write_sorted(member->value, out);
    }
    out.EndObject();
  } else if (value.IsArray()) {
    out.StartArray();
    for (const auto& element : value.GetArray()) write_sorted(element, out);
    out.EndArray();
  } else {
    // Numbers, strings, booleans and null have no keys to order, so the writer takes them as they
    // are.
    value.Accept(out);
  }
}

std::string sorted(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str());
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  write_sorted(document, writer);
  return buffer.GetString();
}

// Reads the text once before any timing, so that a plan the engine refuses stops the run here and
// not inside a sample. The check must come before `text` is moved into the closure, which then
// owns it.
bench::Work read(std::string text) {
  if (!wire::from_json<engine::Task>(text)) panic("the engine refuses the plan");
  return [text = std::move(text)] { bench::keep(wire::from_json<engine::Task>(text).value()); };
}

}  // namespace engine_plan

bench::Work read(std::string text) {
  // The tree is a temporary, so a timed call covers both building it and freeing it.
  return [text = std::move(text)] { bench::keep(wire::from_json<sample::Task>(text).value()); };
}

bench::Work rapidjson_parse(std::string text) {
  // The document is made anew in each call, so its memory is counted as the engine's is. `Parse`
  // leaves the text unchanged, so it can be read again.
  return [text = std::move(text)] {
    rapidjson::Document document;
    if (document.Parse(text.c_str()).HasParseError()) panic("RapidJSON refuses the plan");
    bench::keep(document);
  };
}

}  // namespace

int main() {
  sample::register_nodes();
  engine::register_all();
  // Seven scans with 28 expressions, each of 4 Plus nodes and 5 constants.
  const std::string plan = task(3, 4, true);
  bench::compare("read a plan / RapidJSON's parse", read(plan), rapidjson_parse(plan), bench::at_most(2));
  bench::compare("read a plan 4 deep, tags last / tags first", read(task(3, 4, false)), read(plan));
  // The same comparison at 55 levels. A reader that went over the nested text again at every level
  // to find a late tag would show a much larger ratio here than at 4 levels.
  bench::compare("read a plan 55 deep, tags last / tags first", read(task(3, 55, false)),
                 read(task(3, 55, true)));

  const std::string real = engine_plan::plan();
  bench::compare("read an engine plan / RapidJSON's parse", engine_plan::read(real), rapidjson_parse(real),
                 bench::at_most(2));
  // Both sides hold the same nodes and values and differ in key order alone, so the ratio shows
  // what the order costs. It has no target and is only printed.
  bench::compare("read an engine plan, keys sorted / as written",
                 engine_plan::read(engine_plan::sorted(real)), engine_plan::read(real));
}
