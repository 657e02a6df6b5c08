/*
 * Compares two type-erased records; both must have the same table, because its accessors are
 * applied to either object.
 */
#include "engine/src/wire/table.h"

namespace engine::wire {

bool equal_fields(RecordView left, RecordView right) {
  if (left.type != right.type) return false;
  for (const FieldType& field : std::span(left.type->fields, left.type->keys.size())) {
    if (!field.value->equal(field.in(left.object), field.in(right.object))) return false;
  }
  return true;
}

}  // namespace engine::wire
