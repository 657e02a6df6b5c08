#pragma once

#include <cstdint>

#include "engine/src/column/mutable_column.h"
#include "engine/src/scope.h"
#include "storage/quillet_sn/cshim/cshim.h"

/// From the shim's values to the engine's columns. The builder's type says how a field is read: integers are
/// cut to its width, doubles rounded to it, and BOOL is "not 0". An INTERVAL builder is a panic. The scope is
/// reset.
namespace quillet_sn {

/// Appends rows of a batch.
void fill_column(engine::MutableColumn& builder, engine::Scope& scope, const cshim::BatchColumn& source);

/// Appends one field of an index cursor's current row.
using AppendField = void (*)(engine::MutableColumn& builder, engine::Scope& scope, uintptr_t cursor,
                             unsigned field_idx);
AppendField field_appender(engine::ColumnType type);

}  // namespace quillet_sn
