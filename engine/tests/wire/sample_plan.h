/*
 * Declares types that describe themselves to wire, so that one description serves reading,
 * writing, debug output and equality. Plain types carry a static record member or a describe
 * function; nodes derive from an interface and are found by their tag in its registry. A Task
 * holds a plan of such nodes and further tasks as children. Reading a node's text needs
 * register_nodes to have run first.
 */
#pragma once

#include <map>
#include <set>

#include "engine/src/wire/wire.h"

/// A small plan language with a field of every kind, for the tests, the fuzzer and the benchmark of plan
/// text.
namespace engine::test::sample {

enum class Type { Bool, Int4, Date };
constexpr auto describe(wire::Of<Type>) { return wire::enumeration("BOOL", "INT4", "DATE"); }

enum class Strategy { Less = 1, Equal };
// Names are matched to enumerators by position, and from(1) shifts the count because Less is 1.
constexpr auto describe(wire::Of<Strategy>) { return wire::enumeration("Less", "Equal").from(1); }

struct Date {
  int32_t days = 0;
  static constexpr auto record = wire::newtype("Date", &Date::days);
};

struct Interval {
  int32_t day = 0;
  int64_t ns = 0;
  // The order of the fields is part of the format: it is the order written, and the one an array
  // is read in, so [1,-2] is day 1 and ns -2.
  static constexpr auto record =
      wire::record("Interval", field("day", &Interval::day), field("ns", &Interval::ns));
};

struct Datum {
  std::variant<int32_t, double, Date, Interval> value;
  // Names pair with the alternatives by position, so reordering either list alone would change
  // what a tag means.
  static constexpr auto record = wire::variants("INT4", "FLOAT8", "DATA", "INTERVAL").in(&Datum::value);
};

struct Cancel {
  static constexpr auto record = wire::record("Fault::Cancel");
};
struct Crash {
  std::string message;
  static constexpr auto record = wire::record("Fault::Crash", field("message", &Crash::message));
};
using Fault = std::variant<Cancel, Crash>;
// A std::variant alias has no room for a record member, so a describe function gives its names.
constexpr auto describe(wire::Of<Fault>) { return wire::variants("Cancel", "Crash"); }

struct Node : wire::Tagged {
  static constexpr wire::Interface INTERFACE{"Node"};
};
using Expr = std::shared_ptr<const Node>;

// The second argument names the key that holds the tag. Node gives none and uses "type".
struct Transform : wire::Tagged {
  static constexpr wire::Interface INTERFACE{"Transform", "transform"};
};
struct Modular final : wire::Implements<Modular, Transform> {
  static constexpr auto record = wire::record("Modular");
};

struct Constant final : wire::Implements<Constant, Node> {
  std::optional<Datum> val;
  Type typ{};
  static constexpr auto record =
      wire::record("Constant", field("val", &Constant::val), field("typ", &Constant::typ));
};

// One class serves several tags, so the tag comes in through the constructor. It is a view, and
// its characters must outlive the node. The record leaves out arity, which after_read derives from
// the inputs once they are read.
struct Call final : wire::Implements<Call, Node> {
  explicit Call(std::string_view tag) : tag(tag) {}
  std::string_view tag_name() const override { return tag; }
  void after_read() { arity = inputs.size(); }

  std::string_view tag;
  std::vector<Expr> inputs;
  size_t arity = 0;
  static constexpr auto record = wire::record("Call", field("inputs", &Call::inputs));
};

// The row fixes both the tag and the type of initval: the variant starts with the row's
// alternative, and wire::Chosen reads into that one. Under SumInt2 the text 32768 is therefore
// refused as an i16.
struct Sum final : wire::Implements<Sum, Node> {
  struct Row {
    std::string_view tag;
    std::variant<int16_t, __int128, float> zero;
  };
  explicit Sum(const Row& row) : tag(row.tag), initval(row.zero) {}
  std::string_view tag_name() const override { return tag; }

  std::string_view tag;
  decltype(Row::zero) initval;
  static constexpr auto record =
      wire::record("Sum", field<wire::Chosen>("initval", &Sum::initval), wire::marker("_mark"));
};

struct Scan final : wire::Implements<Scan, Node> {
  std::optional<std::vector<std::pair<std::string, Type>>> columns;
  std::optional<std::map<uint32_t, Expr>> params;
  std::optional<std::vector<Constant>> bounds;
  std::optional<std::shared_ptr<const Transform>> transform;
  std::optional<Strategy> strategy;
  std::optional<std::string> pattern;
  // The key is "not", which C++ reserves as an operator, hence the other member name.
  std::optional<bool> negated;
  static constexpr auto record = wire::record(
      "Scan", field("columns", &Scan::columns), field("params", &Scan::params),
      field("bounds", &Scan::bounds), field("transform", &Scan::transform),
      field("strategy", &Scan::strategy), field<wire::OptionalOf<wire::Bytes>>("pattern", &Scan::pattern),
      field("not", &Scan::negated));
};

// The record includes state, which exists at run time alone. It shows as .. in debug output and
// makes both writing and reading a Worker fail.
struct Worker final : wire::Implements<Worker, Node> {
  size_t id = 0;
  static constexpr auto record =
      wire::record("Worker", field("id", &Worker::id), wire::runtime_only("state"));
};

struct Task {
  uint64_t task_id = 0;
  std::string name;
  Expr plan;
  std::vector<std::shared_ptr<const Task>> children;
  std::set<uint32_t> paramset;
  // wire::U64 makes the messages say u64, where a plain uint64_t says usize. As a set, paramset is
  // written sorted and without repeats.
  static constexpr auto record = wire::record(
      "Task", field<wire::U64>("task_id", &Task::task_id), field("name", &Task::name),
      field("plan", &Task::plan), field("children", &Task::children), field("paramset", &Task::paramset));
};

/// Call it once.
inline void register_nodes() {
  static constexpr std::string_view CALLS[] = {"Plus", "LT", "Length"};
  static constexpr Sum::Row SUMS[] = {{"SumInt2", int16_t{0}}, {"SumInt8", __int128{0}}, {"SumFloat4", 0.0F}};

  // Classes added without arguments register under the name in their record. A tag that is already
  // present panics, so a second run would fail at Worker.
  auto& nodes = wire::registry<Node>();
  nodes.add<Worker, Scan, Constant>();
  for (const auto& tag : CALLS) nodes.add<Call>(tag, tag);
  for (const auto& row : SUMS) nodes.add<Sum>(row.tag, row);
  wire::registry<Transform>().add<Modular>();
}

}  // namespace engine::test::sample
