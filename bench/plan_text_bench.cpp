// Reading a plan into its nodes, against RapidJSON's parse of the same text into a generic document.

#include <rapidjson/document.h>

#include "bench/ratio.h"
#include "engine/src/wire/wire.h"
#include "engine/tests/wire/sample_plan.h"

namespace {

using namespace engine;
using namespace engine::test;

std::string node(std::string_view tag, std::string_view fields, bool tag_first) {
  return tag_first ? fmt::format(R"({{"type":"{}",{}}})", tag, fields)
                   : fmt::format(R"({{{},"type":"{}"}})", fields, tag);
}

std::string constant(int value, bool tag_first) {
  return node("Constant", fmt::format(R"("val":{{"INT4":{}}},"typ":"INT4")", value * 7919), tag_first);
}

/// A chain of `depth` operators, as `a + b + c + ...` gives.
std::string expression(int depth, bool tag_first) {
  if (depth == 0) return constant(0, tag_first);
  return node(
      "Plus",
      fmt::format(R"("inputs":[{},{}])", expression(depth - 1, tag_first), constant(depth, tag_first)),
      tag_first);
}

/// A tree of scans, `height` levels high, each with four expressions.
std::string task(int height, int depth, bool tag_first) {
  const std::string scan = fmt::format(
      R"("columns":[["l_orderkey","INT4"],["l_shipdate","DATE"],["l_returned","BOOL"]],)"
      R"("params":{{"0":{0},"1":{0},"2":{0},"3":{0}}},"bounds":null,"transform":null,"strategy":"Equal",)"
      R"("pattern":null,"not":false)",
      expression(depth, tag_first));
  const std::string children = height == 1 ? "" : fmt::format("{0},{0}", task(height - 1, depth, tag_first));
  return fmt::format(
      R"({{"task_id":{},"name":"scan of lineitem","plan":{},"children":[{}],"paramset":[1,2]}})", height,
      node("Scan", scan, tag_first), children);
}

bench::Work read(std::string text) {
  return [text = std::move(text)] { bench::keep(wire::from_json<sample::Task>(text).value()); };
}

bench::Work rapidjson_parse(std::string text) {
  return [text = std::move(text)] {
    rapidjson::Document document;
    if (document.Parse(text.c_str()).HasParseError()) panic("RapidJSON refuses the plan");
    bench::keep(document);
  };
}

}  // namespace

int main() {
  sample::register_nodes();
  const std::string plan = task(3, 4, true);
  bench::compare("read a plan / RapidJSON's parse", read(plan), rapidjson_parse(plan), bench::at_most(2));
  bench::compare("read a plan 4 deep, tags last / tags first", read(task(3, 4, false)), read(plan));
  bench::compare("read a plan 55 deep, tags last / tags first", read(task(3, 55, false)),
                 read(task(3, 55, true)));
}
