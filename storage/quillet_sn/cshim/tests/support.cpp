/*
 * Drives the shim's C cursor interface for tests and turns what it reads into lines of text that
 * compare directly. A cursor is opened on an index or as a sequential scan, and that choice picks
 * the matching C function wherever the two kinds differ. Keys are flattened into arrays on the way
 * in, and fields from the handler or from a parallel batch pass through one formatter on the way
 * out. The rest supplies a table with its rows and brackets each test with setup and teardown.
 */
#include "storage/quillet_sn/cshim/tests/support.h"

#include <algorithm>
#include <mutex>
#include <numeric>

#include "host/include/plugin.h"
#include "host/include/trx.h"

namespace cshim::test {
namespace {

// Lays a key out as parallel arrays. The argument points into these vectors and into the key's own
// parts, so both must outlive its use.
class KeyArg {
 public:
  explicit KeyArg(const Key& key) {
    for (const KeyPart& part : key) {
      type_.push_back(static_cast<char>(part.index()));  // The alternatives are in the order of the codes.
      if (const auto* text = std::get_if<std::string>(&part)) {
        value_.push_back(text->data());
        len_.push_back(static_cast<int>(text->size()));
      } else {
        value_.push_back(std::visit([](const auto& value) -> const void* { return &value; }, part));
        // Null is marked by length -1; every other alternative but text gets 8, whatever its C++
        // size.
        len_.push_back(part.index() == 0 ? -1 : 8);
      }
    }
    arg_ = {static_cast<unsigned>(key.size()), len_.data(), value_.data(), type_.data()};
  }
  // A key without parts becomes a null pointer, not an argument of zero parts.
  const field_arg* get() const { return len_.empty() ? nullptr : &arg_; }

 private:
  std::vector<int> len_;
  std::vector<const void*> value_;
  std::vector<char> type_;
  field_arg arg_{};
};

template <class ReadStr>
std::string row_text(const std::vector<uint32_t>& fields, ReadStr read_str) {
  Row row;
  for (const uint32_t field : fields) {
    char* bytes = nullptr;
    size_t size = 0;
    // A true result means null; otherwise the bytes are copied before the next read.
    row.push_back(read_str(field, &bytes, &size) ? null : std::optional(std::string(bytes, size)));
  }
  return text_of({row}).front();
}

}  // namespace

// The order is that of text, so "10|a" comes before "2|a"; expected rows need the same sorting.
Rows sorted(Rows rows) {
  std::ranges::sort(rows);
  return rows;
}

// A null and the string "NULL" give the same text.
Rows text_of(const std::vector<Row>& rows) {
  Rows texts;
  for (const Row& row : rows) {
    std::string& text = texts.emplace_back();
    for (size_t i = 0; i < row.size(); ++i) text += (i > 0 ? "|" : "") + row[i].value_or("NULL");
  }
  return texts;
}

Cursor::Cursor(const char* table, const char* index, OpenOptions options) : sequential_(index == nullptr) {
  const auto [index_only, donor, timeout] = options;
  handle = sequential_
               ? open_seqscan_cursor(TestTable::DB, table, donor, timeout, &error, message)
               : open_index_cursor(TestTable::DB, table, index, index_only, donor, timeout, &error, message);
  // After a failed open or for an index-only cursor the field list stays empty, so rows read
  // before `select` are empty strings.
  if (handle == 0 || index_only) return;
  fields_.resize(sequential_ ? seqscan_cursor_output_col_num(handle) : cursor_output_col_num(handle));
  std::iota(fields_.begin(), fields_.end(), 0);
}

Cursor::~Cursor() {
  if (handle != 0) (sequential_ ? close_seqscan_cursor : close_index_cursor)(handle);
}

Cursor& Cursor::select(std::vector<uint32_t> fields) {
  fields_ = std::move(fields);
  (sequential_ ? seqscan_cursor_set_readset : cursor_set_readset)(handle, fields_.size(), fields_.data());
  return *this;
}

// A sequential cursor ignores the range.
Cursor& Cursor::position(const KeyRange& range) {
  if (!sequential_) {
    cursor_set_read_range(handle, KeyArg(range.start).get(), KeyArg(range.end).get(), range.closed_start,
                          range.closed_end, range.reverse);
  }
  return *this;
}

Rows Cursor::read(const KeyRange& range) {
  position(range);
  Rows rows;
  while (!cursor_advance(handle)) {
    rows.push_back(row_text(fields_, [this](uint32_t field, char** bytes, size_t* size) {
      return cursor_read_field_str(handle, field, bytes, size);
    }));
  }
  // The end of the range and a failure both end the loop, so the error is asked for afterwards;
  // rows read before it are kept.
  if (const int failure = cursor_range_error(handle)) rows.push_back("error " + std::to_string(failure));
  return rows;
}

Rows Cursor::read_parallel(size_t threads, const KeyRange& range) {
  std::mutex mutex;
  Rows rows;
  const bool complete = position(range).for_each_batch(threads, [&](uintptr_t ctx, size_t) {
    const Rows batch = rows_of_batch(ctx);
    // Rows are formatted outside the lock, and only the append is serialized.
    const std::lock_guard lock(mutex);
    rows.insert(rows.end(), batch.begin(), batch.end());
    return false;
  });
  return complete ? sorted(rows) : Rows{"failed"};
}

// The C interface takes a plain function pointer, so the callback travels as the untyped argument.
// All threads share this one object, which lives only until the call returns.
bool Cursor::for_each_batch(size_t threads, Callback callback) const {
  const auto forward = [](uintptr_t ctx, size_t thread, void* argument) {
    return (*static_cast<Callback*>(argument))(ctx, thread);
  };
  return (sequential_ ? seqscan_cursor_advance_parallel : cursor_advance_parallel)(handle, threads, forward,
                                                                                   &callback);
}

Rows Cursor::rows_of_batch(uintptr_t ctx) const {
  Rows rows;
  for (unsigned nr = 0; nr < pread_n_tuples(ctx); ++nr) {
    rows.push_back(row_text(fields_, [=](uint32_t field, char** bytes, size_t* size) {
      return pread_field_str(ctx, field, nr, bytes, size);
    }));
  }
  return rows;
}

TableDef keyed_table(uint32_t fan_out) {
  return {.columns = {{"id", "int"}, {"k", "int", true}, {"s", "varchar(40)"}},
          .primary_key = {"id"},
          .indexes = {{"by_k", {"k"}},
                      {"by_k_desc", {"k DESC", "s"}},
                      {"by_s", {"s"}},
                      {"by_prefix", {"s(2)", "k"}}},
          .fan_out = fan_out};
}

std::vector<Row> keyed_rows(int count) {
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) {
    // For i = 5 the row is id 10, k 15 and "35" with 9 x's; for i = 11, k is null. At most 3
    // digits and 27 x's fit the 40 characters.
    const std::string s = std::to_string(i * 37 % 150) + std::string(i % 4 * 9, 'x');
    rows.push_back(
        {std::to_string(2 * i), i % 11 == 0 ? null : std::optional(std::to_string(i * 7 % 20)), s});
  }
  return rows;
}

ShimTest::ShimTest() {
  host::my_thread_init();
  init_common();
}

ShimTest::~ShimTest() {
  deinit_common();
  // Checked after teardown, so that views released by it do not count.
  EXPECT_EQ(host::trx_sys->mvcc->size(), 0) << "a read view was left open";
}

}  // namespace cshim::test
