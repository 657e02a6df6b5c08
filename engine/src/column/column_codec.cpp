/*
 * Describes a column on the wire by its type and an array field that is refused both ways: reading
 * it fails through the reader, while writing it panics.
 */
#include "engine/src/column/column.h"
#include "engine/src/wire/wire.h"

namespace engine::wire {
namespace {

struct NoArrayForm {
  static bool read(Reader& reader, const auto& /*record*/) {
    return reader.fail("not implemented: deserialize array");
  }
  static void write(Writer& /*writer*/, const auto& /*record*/) { panic("not implemented: serialize array"); }
};

struct ColumnRecord {
  ColumnType atttype = ColumnType::BOOL;

  static constexpr auto record =
      wire::record("Column", field("atttype", &ColumnRecord::atttype), field<NoArrayForm>("array"));
};

}  // namespace

bool Codec<Column>::read(Reader& reader, Column& /*column*/) {
  ColumnRecord record;
  return Auto::read(reader, record);
}

void Codec<Column>::write(Writer& writer, const Column& column) {
  // Has to return before the record is written, because the record's array field would panic;
  // debug output gets the column's own text instead.
  if (writer.debugging()) return writer.raw(column.debug());
  Auto::write(writer, ColumnRecord{column.atttype()});
}

}  // namespace engine::wire
