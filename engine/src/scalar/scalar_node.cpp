/*
 * Helpers shared by the expression nodes: operand access with a checked position, comparison of
 * operand lists, and a depth-first walk that visits a parent before its children.
 */
#include "engine/src/scalar/scalar_node.h"

#include <algorithm>

#include "engine/src/scalar/rows.h"

namespace engine::scalar {

const ScalarNode& OperatorNode::operand(size_t index) const { return *checked_at(input, index); }

bool equal_operands(std::span<const Expr> left, std::span<const Expr> right) {
  // Compares the trees, not the pointers.
  return std::ranges::equal(left, right, [](const Expr& a, const Expr& b) { return a->equal(*b); });
}

void scalar_tree_walk(const ScalarNode& node, const std::function<void(const ScalarNode&)>& visitor) {
  visitor(node);
  for (const Expr& child : node.children()) scalar_tree_walk(*child, visitor);
}

}  // namespace engine::scalar
