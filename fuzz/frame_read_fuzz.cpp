// Reads arbitrary bytes as the blocks that a peer sends, and as a spill file holds them. Whatever is read
// must be a sound block: every DECIMAL that is not NULL is well-formed, or empty where the reader allows it,
// and every value can be shown.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "engine/src/column/column_io.h"
#include "engine/src/column/datablock.h"
#include "engine/src/typ/decimal/decimal.h"

namespace {

using namespace engine;
using namespace engine::column;

void check_sound(const DataBlock& block, const std::vector<bool>& empty_decimals) {
  for (size_t i = 0; i < block.columns.size(); ++i) {
    const Column& column = block.columns[i];
    if (column.atttype() != ColumnType::DECIMAL) continue;
    const auto& decimals = column.as_array<BinaryArray>();
    const bool empties = i < empty_decimals.size() && empty_decimals[i];
    for (size_t row = 0; row < decimals.size(); ++row) {
      if (!decimals.is_valid(row)) continue;
      const std::string_view value = decimals.view()[row];
      if (value.empty() ? !empties : !Decimal::is_well_formed(value)) {
        panic("column {} row {} holds what no reader takes", i, row);
      }
    }
  }
  static_cast<void>(block.debug());
}

/// Every block that `source` holds, up to the first that is refused.
void read_all(ByteSource& source, const std::vector<bool>* empty_decimals) {
  static const std::vector<bool> EVERY(64, true);
  while (true) {
    const auto read = empty_decimals != nullptr ? DataBlock::from_reader(source, *empty_decimals)
                                                : DataBlock::from_reader(source);
    if (!read || !*read) return;
    check_sound(**read, empty_decimals != nullptr ? *empty_decimals : EVERY);
  }
}

}  // namespace

/// The first byte says which of the first 8 columns may hold empty DECIMALs, as a first phase's partial sums
/// do, and its last bit whether the rest is read from a file too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<bool> empty_decimals(8);
  for (size_t i = 0; i < 7; ++i) empty_decimals[i] = ((data[0] >> i) & 1) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  StringSource peer(bytes);
  read_all(peer, &empty_decimals);
  StringSource spill(bytes);
  read_all(spill, nullptr);

  if ((data[0] & 0x80) != 0) {
    const int file = memfd_create("frames", 0);
    if (file < 0 || ::write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::lseek(file, 0, SEEK_SET) != 0) {
      panic("cannot make a file of the input");
    }
    if (Result<FileSource> source = FileSource::over(file)) read_all(*source, nullptr);
    ::close(file);
  }
  return 0;
}
