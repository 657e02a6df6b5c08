#include "engine/src/scalar/scalar_node.h"

#include "engine/src/scalar/rows.h"

namespace engine::scalar {

const ScalarNode& OperatorNode::operand(size_t index) const { return *checked_at(input, index); }

void scalar_tree_walk(const ScalarNode& node, const std::function<void(const ScalarNode&)>& visitor) {
  visitor(node);
  for (const Expr& child : node.children()) scalar_tree_walk(*child, visitor);
}

}  // namespace engine::scalar
