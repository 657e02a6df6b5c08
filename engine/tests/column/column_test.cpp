/*
 * Checks the column layer: bitmaps, column builders, filtering, merging, row blocks and decimals
 * held as scaled integers. Many tests seed a Random from the loop counter, build inputs of awkward
 * sizes and offsets, run the bulk operation and compare it with a model made one row at a time,
 * often as text from show or rows_of. A printed seed is enough to rebuild a failing input, as long
 * as the order of the random draws stays the same. Refusals are caught with panic_of, and some
 * tests go on to check that the column was left as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/src/column/column_fill.h"
#include "engine/src/column/column_io.h"
#include "engine/src/column/column_merge.h"
#include "engine/src/column/column_shrink.h"
#include "engine/src/column/scaled_decimals.h"
#include "engine/src/typ/decimal/decimal.h"
#include "engine/tests/support/columns.h"
#include "engine/tests/support/outcome.h"

namespace engine::column {
namespace {

using namespace test;
using enum ColumnType;

const std::vector<ColumnType> EVERY_TYPE(ALL_TYPES.begin(), ALL_TYPES.end());

/// Sizes around the word boundaries, and one of several words.
size_t awkward_size(Random& random) {
  constexpr size_t SIZES[] = {1, 7, 63, 64, 65, 128, 300};
  return SIZES[random.below(std::size(SIZES))];
}

// Half of the shapes have no nulls, so that operations also meet columns without any NULL row.
RandomShape any_shape(Random& random) {
  return {.null_share = random.chance(0.5) ? 0.3 : 0, .sliced = random.chance(0.7)};
}

/// A window at a random offset on random bits.
Bitmap random_bits(size_t size, double share, Random& random) {
  // Offsets run up to 129, so the window can start in the first, second or third 64-bit word.
  const size_t offset = random.below(130);
  // The 70 or more bits behind the window are random too. An operation that forgets to mask its
  // last word picks them up and gives a wrong count.
  return Bitmap::from_bits(offset + size + 70, [&](size_t) { return random.chance(share); })
      .slice(offset, size);
}

// Reads the raw slot under each NULL and compares it with a default element, because show prints
// NULL whatever the slot holds.
bool null_slots_are_blank(const Column& column) {
  return column.visit([]<class Array>(const Array& array) {
    for (size_t row = 0; row < array.size(); ++row) {
      if (!array.is_valid(row) && array[row] != typename Array::Element{}) return false;
    }
    return true;
  });
}

TEST(Bitmap, WordOperationsAgreeWithSingleBitsAtAnyOffset) {
  for (uint64_t seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    Random random(seed);
    // Seed 0 is the empty bitmap, for which all() and none() must both be true.
    const size_t size = seed == 0 ? 0 : awkward_size(random);
    // The share cycles through 0, 0.5 and 1, so all-zero and all-one bitmaps turn up as well as
    // mixed ones.
    const Bitmap a = random_bits(size, static_cast<double>(seed % 3) / 2, random);
    const Bitmap b = random_bits(size, 0.5, random);

    std::vector<RowId> ones, zeros, seen_ones, seen_zeros;
    for (size_t i = 0; i < size; ++i) (a[i] ? ones : zeros).push_back(i);
    a.for_each_one([&](size_t i) { seen_ones.push_back(i); });
    a.for_each_zero([&](size_t i) { seen_zeros.push_back(i); });
    EXPECT_EQ(seen_ones, ones);
    EXPECT_EQ(seen_zeros, zeros);
    EXPECT_TRUE(std::ranges::equal(selected_rows(a), ones));
    EXPECT_EQ(a.count_ones(), ones.size());
    EXPECT_EQ(a.all(), zeros.empty());
    EXPECT_EQ(a.none(), ones.empty());

    const Bitmap both = a & b, either = a | b, only_a = and_not(a, b), not_a = ~a;
    // The single bit between the two bitmaps shifts b against the word boundary: with a size of
    // 64, b starts at bit 65. In the result, a fills [0, size), the pushed bit sits at size, and b
    // begins at size + 1.
    MutableBitmap joined(a);
    joined.push(true);
    joined.append(b);
    joined.append(70, false);
    const Bitmap all = joined.finish();
    // The 70 false bits must add nothing to the count, so this also catches stray ones written
    // behind b.
    ASSERT_EQ(all.count_ones(), a.count_ones() + 1 + b.count_ones());
    for (size_t i = 0; i < size; ++i) {
      ASSERT_EQ((std::array{both[i], either[i], only_a[i], not_a[i], all[i], all[size + 1 + i]}),
                (std::array{a[i] && b[i], a[i] || b[i], a[i] && !b[i], !a[i], a[i], b[i]}));
    }
  }
}

TEST(Column, EstimatesItsSizeFromLengths) {
  // Fixed-width rows count their values plus one validity bit per row if there is a bitmap: ten
  // INT4 NULLs are 40 + 2 = 42. BINARY counts its text and one 4-byte offset more than it has
  // rows: {"ab", "", null} is 2 + 16 + 1 = 19. A slice still counts the whole text buffer, so one
  // row out of 1000 is 3000 + 8.
  const std::pair<Column, size_t> cases[] = {
      {Column::new_empty(INT4), 0},
      {Column::new_empty(BINARY), 4},
      {Column::repeat(BOOL, Value::boolean(true), 9), 2},
      {Column::all_null(INT4, 10), 42},
      {column_of(BINARY, {"ab", "", null}), 19},
      {Column::repeat(BINARY, Value::binary("abc"), 1000).slice(5, 1), 3008},
  };
  for (const auto& [column, size] : cases) EXPECT_EQ(column.estimate_mem_size(), size) << show(column);
}

TEST(Column, ColumnsPassByKindAndValuesByExactType) {
  MutableColumn dates(DATE);
  // INT4 rows go into a DATE builder because a column needs only the same kind of array, while a
  // single value must have the exact type.
  dates.extend_column(column_of(INT4, {1, null}));
  // With a count of 0 the wrong type goes unnoticed; the same value with a count of 3 panics.
  dates.push_repeated(Value::int4(5), 0);
  EXPECT_EQ(panic_of([&] { dates.push_repeated(Value::int4(5), 3); }), "unexpected value type: INT4(5)");
  EXPECT_EQ(panic_of([] { MutableColumn(DECIMAL).push(Value::binary("a")); }),
            "Got unexpected value:BINARY([97])");
  const Column column = dates.task_as_column();
  // Just the two rows of the INT4 column are here, so the refused push left nothing behind.
  EXPECT_EQ(column.debug(), "Column { atttype: DATE, array: [DATE(Date(1)), None] }");
  EXPECT_EQ(dates.task_as_column().len(), 0);

  const std::string wrong = "Cast column with type DATE to array \"PrimitiveArray<int64_t>\"";
  EXPECT_EQ(panic_of([&] { MutableColumn(TIMESTAMP).extend_column(column); }), wrong);
  // The order is empty and no row would be copied, yet the array type is still checked.
  EXPECT_EQ(panic_of([&] { MutableColumn(TIME).merge_column(column, 0, column, 0, {}); }), wrong);
  EXPECT_EQ(panic_of([&] { Column(column).shrink(column); }),
            "Cast column with type DATE to array \"BooleanArray\"");
  EXPECT_EQ(panic_of([] { return Column(INT8, PrimitiveArray<int32_t>()); }),
            "assertion failed: array_type.eq(array.data_type())");
}

TEST(Column, RefusesRowsPastItsEnd) {
  for (ColumnType type : {BOOL, INT8, BINARY}) {
    Random random(1);
    const Column column = random_column(type, 3, random);
    const Column* const sources[] = {&column, &column};
    const Column short_filter = column_of(BOOL, {true, true});
    // Valid rows are 0 to 2. Two cases aim at arithmetic: 2 + SIZE_MAX wraps round to 1, which a
    // plain check of the end would accept, and a start of 2^32 becomes 0 if it is cut to 32 bits.
    // In the merge_column case with order 1, 0, 1 the left side starts at its last row and is
    // asked for two.
    const std::function<void()> cases[] = {
        [&] { column.value_at(3); },
        [&] { column.slice(2, 2); },
        [&] { column.slice(2, SIZE_MAX); },
        [&] { column.permute({{0, 3}}); },
        [&] { Column::new_empty(type).merge({{{1, 3}}}, sources); },
        [&] { MutableColumn(type).merge_column(column, 2, column, 0, {{1, 0, 1}}); },
        [&] { MutableColumn(type).merge_column(column, 0, column, size_t{1} << 32, {{0, 0}}); },
        [&] { DataBlock::from_columns({column}).shrink(short_filter); },
        [&] { SparseDataBlock{{std::nullopt}, 3}.shrink(short_filter); },
        [&] { DataBlock::from_columns({column}).column(1); },
    };
    for (const auto& work : cases) EXPECT_NE(panic_of(work), "no panic") << "case " << &work - cases;
  }
}

TEST(MutableColumn, EveryAppendAgreesWithCopyingRowByRow) {
  for (uint64_t seed = 0; seed < 260; ++seed) {
    SCOPED_TRACE(seed);
    Random random(seed);
    const ColumnType type = ALL_TYPES[seed % ALL_TYPES.size()];
    const size_t size = awkward_size(random);
    const Column left = random_column(type, size, random, any_shape(random));
    const Column right = random_column(type, size, random, any_shape(random));
    const Column* const sources[] = {&left, &right};
    MutableColumn builder(type);
    // The model: each append below also pushes the text of the rows it should add, in the same
    // order, and the two are compared once at the end.
    Rows expected;
    auto expect = [&](const Column& source, size_t row) { expected.push_back(show(source.value_at(row))); };

    // Both numbers may reach size + 1, so the range can run over the end or start behind it. It is
    // clamped rather than refused: with 7 rows, start 5 and count 8 give rows 5 and 6.
    const size_t start = random.below(size + 2), count = random.below(size + 2);
    builder.extend_column_range(left, start, count);
    for (size_t row = start; row < std::min(size, start + count); ++row) expect(left, row);

    std::vector<RowId> rows(awkward_size(random));
    for (RowId& row : rows) expect(right, row = random.below(size));
    builder.extend_indexed_column(right, rows);

    // The first round passes one source and the second round two, so both the single-source and
    // the mixed case are covered.
    for (const size_t used : {1, 2}) {
      std::vector<SourceRow> indexes(awkward_size(random));
      for (auto& [source, row] : indexes) {
        source = random.below(used);
        expect(*sources[source], row = random.below(size));
      }
      builder.extend_merged(indexes, {sources, used});
    }

    std::vector<uint8_t> order(size / 2);
    // Indexed by from_left: entry 0 is the next right row and entry 1 the next left row. With size
    // / 2 steps neither side can run out, even if one side supplies every row: size 7 takes 3
    // steps, reaching at most left row 4 or right row 5.
    size_t next[] = {size / 2, size / 3};
    for (uint8_t& from_left : order) {
      from_left = random.chance(0.5);
      expect(from_left ? left : right, next[from_left]++);
    }
    builder.merge_column(left, size / 3, right, size / 2, order);

    // Seventy copies are more than one 64-bit word, so the run crosses at least one word boundary
    // of the validity bits.
    builder.push_repeated(left.value_at(0), 70);
    for (int i = 0; i < 70; ++i) expect(left, 0);
    fill_column(builder, size, [&](size_t row) { return right.value_at(row); });
    builder.extend_column(right);
    // fill_column and extend_column each add the whole right column, hence two passes over its
    // rows.
    for (size_t row = 0; row < 2 * size; ++row) expect(right, row % size);

    const Column built = builder.task_as_column();
    ASSERT_EQ(rows_of(built), expected);
    EXPECT_TRUE(null_slots_are_blank(built));
    // A built column has a bitmap only if some row is NULL. Text values are shown in quotes, so a
    // string cannot be mistaken for the bare NULL counted here.
    EXPECT_EQ(built.validity().has_value(), std::ranges::count(expected, "NULL") > 0);
  }
}

TEST(MutableColumn, EveryAppendStopsAtTheOffsetLimit) {
  // The bytes are claimed and never touched, so they take no memory.
  auto nearly_full = [] {
    MutableColumn column(BINARY);
    auto& builder = column.as_builder<BinaryBuilder>();
    builder.begin_value(BinaryArray::MAX_BYTES);
    // The one value ends two bytes short of the limit, leaving room for "ab" but not for "abc".
    builder.end_value(BinaryArray::MAX_BYTES - 2);
    return column;
  };
  MutableColumn column = nearly_full();
  const Column source = column_of(BINARY, {"abc", null});
  const Column* const sources[] = {&source};
  // Each case needs three more bytes. For push_repeated each "a" would fit alone, so the total
  // must be checked before the first copy is added.
  const std::function<void()> cases[] = {
      [&] { column.push(Value::binary("abc")); },
      [&] { column.push_repeated(Value::binary("a"), 3); },
      [&] { column.extend_column(source); },
      [&] { column.extend_column_range(source, 0, 1); },
      [&] { column.extend_indexed_column(source, {{0, 1}}); },
      [&] { column.extend_merged({{{0, 0}}}, sources); },
      [&] { column.merge_column(source, 0, source, 0, {{1}}); },
  };
  for (const auto& work : cases) {
    EXPECT_EQ(panic_of(work), "offset overflow: a column holds at most 2147483647 bytes");
    // All cases share one builder, so a partly finished append would show here and spoil the cases
    // after it.
    EXPECT_EQ(column.len(), 1);
  }
  // Two bytes fill the column exactly to the limit, which proves that the limit itself is allowed
  // and that the refused appends used up no space.
  column.push(Value::binary("ab"));
  EXPECT_EQ(show(column.task_as_column().value_at(1)), "'ab'");
}

TEST(Shrink, KeepsTheTrueRowsOfEveryTypeAtEveryDensity) {
  constexpr double SHARES[] = {0, 0.02, 0.5, 0.99, 1};
  for (uint64_t seed = 0; seed < 100; ++seed) {
    SCOPED_TRACE(seed);
    Random random(seed);
    const size_t size = awkward_size(random);
    const double share = SHARES[seed % std::size(SHARES)];
    // Half of the filters also have NULL rows. Their value bits may still be set underneath, so
    // the filter must combine values with validity.
    const Validity known = random.chance(0.5) ? Validity(random_bits(size, 0.99, random)) : std::nullopt;
    const Column filter(BOOL, BooleanArray(random_bits(size, share, random), known));
    const DataBlock block = random_block(EVERY_TYPE, size, random, any_shape(random));

    Rows expected;
    const Rows all = rows_of(block);
    for (size_t row = 0; row < size; ++row) {
      // A NULL filter row does not equal true and therefore drops its row, just as false does.
      if (filter.value_at(row) == Value::boolean(true)) expected.push_back(all[row]);
    }
    DataBlock kept = block;
    kept.shrink(filter);
    ASSERT_EQ(rows_of(kept), expected);
    EXPECT_EQ(kept.meta, block.meta);
  }
}

TEST(Shrink, CopiesNothingIfAllRowsStayAndKeepsABitmap) {
  Column column = column_of(INT8, {1, null, 3});
  const int64_t* values = column.as_array<PrimitiveArray<int64_t>>().view();
  column.shrink(column_of(BOOL, {true, true, true}));
  // The same address means that the values were neither moved nor copied.
  EXPECT_EQ(column.as_array<PrimitiveArray<int64_t>>().view(), values);
  column.shrink(column_of(BOOL, {true, null, true}));
  // Rows 0 and 2 stay and both are valid, yet the bitmap is kept with two set bits. This differs
  // from a built column, which has none without a NULL.
  EXPECT_EQ(column.validity(), Bitmap::filled(2, true));
}

TEST(SparseDataBlock, CountsItsRowsWithAndWithoutColumns) {
  const Column filter = column_of(BOOL, {true, null, false, true});
  // With its only column absent, the block has nothing to measure and must carry its row count of
  // 4 itself. The filter has two true rows, so the count becomes 2.
  SparseDataBlock absent{{std::nullopt}, 4};
  absent.shrink(filter);
  EXPECT_EQ(absent.debug(), "SparseDataBlock { columns: [None], tuples: 2 }");
  // A block with an absent column cannot become a DataBlock.
  EXPECT_NE(panic_of([&] { return std::move(absent).into_datablock(); }), "no panic");

  SparseDataBlock present{{column_of(INT2, {1, 2, 3, 4})}, 4};
  present.shrink(filter);
  EXPECT_EQ(std::move(present).into_datablock().debug(),
            "DataBlock { meta: [INT2], columns: [Column { atttype: INT2, array: [INT2(1), INT2(4)] }] }");
}

TEST(DataBlock, JoinsSlicesAndPadsWithNulls) {
  const DataBlock left = block_of({INT4, BINARY}, {{1, "a"}, {2, "b"}, {3, null}});
  const DataBlock joined = DataBlock::from_join(left, DataBlock::from_columns(null_columns({{DATE}}, left)));
  EXPECT_EQ(*joined.meta, (std::vector{INT4, BINARY, DATE}));
  EXPECT_EQ(rows_of(joined.slice(1, 2)), (Rows{"2|'b'|NULL", "3|NULL|NULL"}));
  // A slice without rows still keeps the column types.
  EXPECT_EQ(joined.slice(3, 0).meta, joined.meta);
  EXPECT_EQ(DataBlock().num_rows(), 0);
}

TEST(Merge, ContinuesASliceAndNeverWritesASharedBuffer) {
  for (uint64_t seed = 0; seed < 104; ++seed) {
    SCOPED_TRACE(seed);
    Random random(seed);
    const ColumnType type = ALL_TYPES[seed % ALL_TYPES.size()];
    Column whole = random_column(type, 100, random, {.sliced = false});
    const Rows before = rows_of(whole);
    // The four remainders of seed / 4 are: shared from row 0, shared from row 11, sole owner from
    // row 0, and sole owner from row 11 after a round trip through bytes.
    const size_t start = seed % 2 == 0 ? 0 : 11;
    Column merged = whole.slice(start, 40);
    const bool shared = seed % 4 < 2;
    if (seed % 4 == 3) {
      // Read back from its binary form, a slice holds whole buffers alone, with bytes around its rows.
      std::string bytes;
      StringSink sink(bytes);
      must(merged.generic_write(sink));
      StringSource source(bytes);
      EXPECT_TRUE(must(merged.generic_read(source)));
    }
    // Dropping whole leaves merged without a partner for its buffers. While whole is alive,
    // writing behind row 40 of the slice in place would overwrite rows that whole still shows.
    if (!shared) whole = Column();

    const Column source = random_column(type, 2, random);
    // Pairs are source and row, so this appends row 1 and then row 0 of the single source.
    merged.merge({{{0, 1}, {0, 0}}}, {{&source}});
    Rows expected(before.data() + start, before.data() + start + 40);
    expected.insert(expected.end(), {show(source.value_at(1)), show(source.value_at(0))});
    EXPECT_EQ(rows_of(merged), expected);
    if (shared) EXPECT_EQ(rows_of(whole), before);
  }
}

TEST(Merge, NamesTheLargestBadSourceAndLeavesTheDestination) {
  Column column = column_of(INT4, {7});
  const Column source = column;
  const Column* const sources[] = {&source, &source, &source, &source};
  // Four sources allow indexes 0 to 3. The message names 6, the largest bad index, and not 4, the
  // first one met.
  const std::string message = panic_of([&] { column.merge({{{4, 0}, {6, 1}, {5, 2}}}, sources); });
  EXPECT_TRUE(message.contains("Column merge indexes(6) out of bound")) << message;
  // Merging nothing from no sources is allowed and changes nothing.
  column.merge({}, {});
  EXPECT_EQ(show(column), "7");
}

TEST(Merge, CachesAccumulateInPlaceAcrossBatches) {
  const DataBlock batch = block_of({INT8, BINARY}, {{1, "a"}, {null, "b"}});
  DataBlockMergeCache blocks(DataBlock::new_empty(batch.meta));
  std::vector<const int64_t*> places;
  for (const RowId row : {1, 0}) {
    blocks.push(0, row);
    blocks.flush(batch);
    places.push_back(blocks.block.column(0).as_array<PrimitiveArray<int64_t>>().view());
  }
  // The second flush must append to the buffer of the first one. A new buffer for each batch would
  // copy all earlier rows again.
  EXPECT_EQ(places[0], places[1]);
  EXPECT_EQ(rows_of(blocks.take()), (Rows{"NULL|'b'", "1|'a'"}));
  EXPECT_EQ(blocks.take().num_rows(), 0);

  ColumnMergeCache texts(Column::new_empty(BINARY));
  texts.push(0, 1);
  // Rows that were pushed but not flushed would be lost, so take refuses them. The pending row
  // survives the panic and arrives with the next flush.
  EXPECT_EQ(panic_of([&] { return texts.take(); }), "assertion failed: self.indexes.is_empty()");
  texts.flush({{&batch.column(1)}});
  EXPECT_EQ(show(texts.take()), "'b'");
  EXPECT_EQ(texts.take().len(), 0);
}

// Builds a decimal column that holds integers and one common scale: 150 units at scale 2 are 1.5.
Column scaled_column(std::span<const int64_t> units, int scale, Validity validity) {
  MutableBuffer<int64_t> values;
  values.append(units.data(), units.size());
  return Column({Column(INT8, PrimitiveArray<int64_t>(std::move(values), std::move(validity))), scale});
}

TEST(ScaledDecimals, HaveTheBytesOfTheirNumerals) {
  Random random(1);
  for (int scale = 0; scale <= 18; ++scale) {
    for (int bits = 1; bits <= 64; ++bits) {
      std::vector<int64_t> units(awkward_size(random));
      for (int64_t& number : units) {
        constexpr int64_t ROUND[] = {1, 1, 100, 10'000, 100'000'000, 1'000'000'000'000};
        // The arithmetic shift leaves a signed number of the given width, so small and large
        // magnitudes are equally represented: 1 bit gives 0 or -1, 64 bits the full range.
        number = static_cast<int64_t>(random.next()) >> (64 - bits);
        // Makes trailing zeros: 123'456 with 10'000 becomes 120'000. The remainder has the sign of
        // the number, so the result moves towards zero and cannot overflow.
        number -= number % ROUND[random.below(std::size(ROUND))];
      }
      const Bitmap valid = Bitmap::from_bits(units.size(), [&](size_t) { return random.chance(0.9); });
      const BinaryArray decimals = scaled_column(units, scale, valid).as_array<BinaryArray>();

      Scope scope;
      for (size_t row = 0; row < units.size(); ++row) {
        // A sign and 19 digits hold every int64_t and leave at least one digit before the point at
        // scale 18: 1 becomes +0.000000000000000001.
        std::string numeral = fmt::format("{:+020}", units[row]);
        numeral.insert(numeral.size() - scale, ".");
        ASSERT_EQ(decimals.is_valid(row), valid[row]);
        // A NULL row must have empty bytes, whatever its integer was.
        ASSERT_EQ(decimals[row], valid[row] ? must(Decimal::from_str(numeral, scope)).encoded() : "")
            << numeral;
      }
    }
  }
}

TEST(ScaledDecimals, ReportTheSizesOfTheirWrittenForm) {
  const Bitmap some_null = Bitmap::from_bits(70, [](size_t i) { return i % 3 != 0; });
  std::vector<int64_t> units(70);
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = (i % 2 == 0 ? 1 : -1) * static_cast<int64_t>(i * i * 1001);
  std::vector<int64_t> extremes = units;
  // Rows 5 and 67 are valid in some_null, as neither is a multiple of 3, so the longest numbers do
  // reach the output.
  extremes[5] = INT64_MIN;
  extremes[67] = INT64_MAX;
  const Column cases[] = {
      scaled_column(units, 2, {}),
      scaled_column(units, 5, some_null),
      scaled_column(units, 2, some_null).slice(3, 64),
      scaled_column(extremes, 18, some_null),
      scaled_column({{0, 10'000, -1}}, 0, {}),
      scaled_column({}, 2, {}),
  };
  for (const Column& column : cases) {
    // Both sizes are taken before anything is written, so they must be worked out from the
    // integers alone.
    const size_t reported = column.encoded_size(), estimated = column.estimate_mem_size();
    std::string bytes;
    column::StringSink sink(bytes);
    EXPECT_EQ(must(column.generic_write(sink)), bytes.size()) << show(column);
    EXPECT_EQ(reported, bytes.size()) << show(column);
    // The same decimals as a plain column of bytes. The estimate for the integers must match this
    // form and not their own smaller or larger memory.
    const Column written(DECIMAL, column.as_array<BinaryArray>());
    EXPECT_EQ(estimated, written.estimate_mem_size()) << show(column);
    EXPECT_EQ(column.estimate_mem_size(), estimated) << "once encoded";
  }
}

TEST(ScaledDecimals, StayIntegersUntilTheyMeetRowsOfAnotherForm) {
  // The middle row is NULL, so the 7 beneath it must never appear: the rows read 1.5, NULL, -0.25.
  const Column cents =
      scaled_column({{150, 7, -25}}, 2, Bitmap::from_bits(3, [](size_t i) { return i != 1; }));
  const Column mills = scaled_column({{1001}}, 3, {});
  const Column encoded(DECIMAL, mills.as_array<BinaryArray>());
  const auto built = [](const auto&... columns) {
    MutableColumn builder(DECIMAL);
    (builder.extend_column(columns), ...);
    return builder.task_as_column();
  };
  const auto merged = [](Column column, const Column& first, const Column& second) {
    // Takes row 0 of second and then row 2 of first, so second may have a single row.
    column.merge({{{1, 0}, {0, 2}}}, {{&first, &second}});
    return column;
  };
  // An empty destination has no form of its own yet and takes over the scaled one if the sources
  // agree.
  const Column none = Column::new_empty(DECIMAL);
  // The last field says whether the result still holds integers. That needs one common scale:
  // cents with cents stay scaled, while cents with mills, or with rows already encoded, turn into
  // bytes.
  const struct {
    Column column;
    std::string_view rows;
    bool scaled;
  } cases[] = {
      {cents.slice(1, 2), "NULL, -0.25", true},
      {cents.permute({{2, 1, 2}}), "-0.25, NULL, -0.25", true},
      {Selection(Bitmap::from_bits(3, [](size_t i) { return i < 2; })).apply(cents), "1.5, NULL", true},
      {built(cents, cents.slice(0, 1)), "1.5, NULL, -0.25, 1.5", true},
      {built(cents, mills, cents.slice(0, 1)), "1.5, NULL, -0.25, 1.001, 1.5", false},
      {built(encoded, cents), "1.001, 1.5, NULL, -0.25", false},
      {merged(none, cents, cents), "1.5, -0.25", true},
      {merged(none, cents, mills), "1.001, -0.25", false},
      {merged(mills, cents, cents), "1.001, 1.5, -0.25", false},
  };
  for (const auto& [column, rows, scaled] : cases) {
    EXPECT_EQ(show(column), rows);
    EXPECT_EQ(column.scaled() != nullptr, scaled) << rows;
  }
}

}  // namespace
}  // namespace engine::column
