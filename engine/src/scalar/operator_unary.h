#pragma once

#include "engine/src/scalar/scalar_node.h"

namespace engine::scalar {

/// Turns one fixed-width type into another, and never fails on a value of the right type.
struct Conversion {
  ColumnType from, to;
  Value (*eval_unary)(Value);
  Column (*vectorized_eval_unary)(const Column&);
};

/// There is one between any two number types, and between DATE and TIMESTAMP. Otherwise null.
const Conversion* find_conversion(ColumnType from, ColumnType to);

}  // namespace engine::scalar
