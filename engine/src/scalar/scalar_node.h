#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/src/column/column.h"
#include "engine/src/error.h"
#include "engine/src/typ/value.h"
#include "engine/src/wire/wire.h"

namespace engine::scalar {

struct ScalarExecState;
struct ScalarNode;

/// An expression. Nodes never change, so a copy of the pointer is as good as a copy of the tree.
using Expr = std::shared_ptr<const ScalarNode>;
using Exprs = std::vector<Expr>;

/// What row evaluation gives: a value, or nothing for NULL.
using RowValue = std::optional<MatValue>;

/// The rows of a batch that the caller will look at; without a bitmap, all. Any other row of a result holds
/// filler, and no node fails on it.
using RowMask = std::optional<column::Bitmap>;

/// A node of an expression tree. Any number of threads may evaluate one, each with a state of its own.
///
/// Reading a plan checks nothing but its form. A defect of the plan (a missing operand, a value of the wrong
/// type) is a panic when the node is evaluated, and an operand's `Error` is passed on unchanged.
struct ScalarNode : wire::Tagged {
  static constexpr wire::Interface INTERFACE{"ScalarNode"};

  virtual ColumnType typ() const = 0;

  /// The one value of an expression that reads no input column.
  virtual Result<RowValue> eval(const ScalarExecState& state) const = 0;

  /// A row for each row of the state's batch.
  virtual Result<Column> vectorized_eval(const ScalarExecState& state, const RowMask& selection) const = 0;
  Result<Column> vectorized_eval(const ScalarExecState& state) const { return vectorized_eval(state, {}); }

  virtual std::span<const Expr> children() const { return {}; }

  /// Whether this is a leaf with the same value in every row of the batch, which `eval` then gives.
  virtual bool is_constant(const ScalarExecState& /*state*/) const { return false; }

  /// Whether `other` is the same expression: a node of the same tag whose operands are `equal` and whose
  /// fields that decide the result are too. Each node says which those are. Fields that a plan only carries
  /// along, such as an aggregate's location, take no part.
  virtual bool equal(const ScalarNode& other) const = 0;

  /// Null if the node is of another class.
  template <class Node>
  const Node* as() const {
    return dynamic_cast<const Node*>(this);
  }
};

/// Whether two lists of operands are pairwise `equal`, and of one length. The length counts even where the
/// operands past the second are never evaluated, so that COALESCE(a) is not COALESCE(a, b), nor
/// substring(x, 1) substring(x, 1, 3).
bool equal_operands(std::span<const Expr> left, std::span<const Expr> right);

/// A node with a list of operands, of which it evaluates as many as it needs.
struct OperatorNode : ScalarNode {
  Exprs input;

  std::span<const Expr> children() const final { return input; }

  /// A position past the end is a panic.
  const ScalarNode& operand(size_t index) const;

  /// The same tag and `equal_operands`. A node with fields that decide its result compares them too.
  bool equal(const ScalarNode& other) const override { return like<OperatorNode>(other) != nullptr; }

 protected:
  /// `other` as a `Node`, if it has this node's tag and `equal_operands`; else null.
  template <class Node>
  const Node* like(const ScalarNode& other) const {
    const auto* that = other.tag_name() == tag_name() ? other.as<Node>() : nullptr;
    return that != nullptr && equal_operands(input, that->input) ? that : nullptr;
  }
  /// The same for a node that evaluates its first operand alone: the others take no part.
  template <class Node>
  const Node* like_on_first(const ScalarNode& other) const {
    const auto* that = other.tag_name() == tag_name() ? other.as<Node>() : nullptr;
    if (that == nullptr || input.empty() != that->input.empty()) return nullptr;
    return input.empty() || input.front()->equal(*that->input.front()) ? that : nullptr;
  }
};

/// Visits `node`, then each of its children's trees in order.
void scalar_tree_walk(const ScalarNode& node, const std::function<void(const ScalarNode&)>& visitor);

/// Fills the registry of `ScalarNode`. Call it once, before the first plan is read.
void register_scalar_nodes();

}  // namespace engine::scalar

namespace engine {
using scalar::Expr;
using scalar::Exprs;
using scalar::ScalarExecState;
using scalar::ScalarNode;
}  // namespace engine
