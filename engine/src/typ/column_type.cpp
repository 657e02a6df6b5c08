/*
 * Turns an index into a column type, refusing values for which `TYPE_TRAITS` has no row.
 */
#include "engine/src/typ/column_type.h"

#include "engine/src/error.h"

namespace engine::typ {

ColumnType column_type_from_index(size_t index) {
  if (index >= COLUMN_TYPE_COUNT) panic("internal error: entered unreachable code");
  return static_cast<ColumnType>(index);
}

}  // namespace engine::typ
