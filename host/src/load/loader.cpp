/*
 * Loads every table under a folder and publishes them together at the end. find_tables collects
 * the path stems, read_definition makes an unfilled table from each, and a CsvLoad fills it:
 * chunks of the CSV file become page runs in parallel, and build_indexes gets the runs in file
 * order. A duplicate key comes without a line, so the file is then read a second time to find one.
 * load_tables owns the tables until publish_table takes them over. explain_no_tables serves a
 * caller that got no tables back.
 */
#include "host/src/load/loader.h"

#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>

#include "host/src/load/bulk.h"
#include "host/src/load/csv.h"
#include "host/src/load/definition.h"
#include "host/src/load/parallel.h"
#include "host/src/storage/catalogue.h"
#include "host/src/storage/compare.h"
#include "host/src/storage/row_store.h"

namespace host {
namespace {

namespace fs = std::filesystem;

/// Fills one table from one file. A row without a primary key takes its line number as its id.
class CsvLoad {
 public:
  // chunks_ is computed from file_, so file_ must stay declared before it. The options are kept by
  // reference and must outlive the load, and the table is not owned.
  CsvLoad(dict_table_t* table, const std::string& path, const LoadOptions& options)
      : table_(table), file_(path), options_(options), chunks_(split_csv(file_, options.chunk_size)) {}

  /// Returns the number of rows.
  size_t run() {
    std::atomic<size_t> rows = 0;
    try {
      // Each chunk has a slot of its own, so the runs stand in file order whichever thread
      // finishes first, and the threads write to them without a lock.
      std::vector<PageRun> runs(chunks_.size(), PageRun(table_->first_index()));
      parallel_for(chunks_.size(), [&](size_t i) {
        PageRun run(table_->first_index());
        size_t chunk_rows = 0;
        for_each_row(chunks_[i], [&](const rec_t* rec, mem_heap_t*) {
          run.append(rec);
          ++chunk_rows;
        });
        runs[i] = std::move(run);
        rows += chunk_rows;
        report(chunks_[i]);
      });
      build_indexes(table_, runs);
    } catch (const DuplicateKey& duplicate) {
      // This normally throws a BadInput with the line of the second row. The rethrow below is
      // reached only if the second reading finds fewer than two matching rows.
      blame_second_row(duplicate);
      throw;
    }
    // Ids taken from lines must stay below the next one given out. A row takes up at least one
    // byte, so its line number cannot exceed the file's size: the four bytes of two rows "a" and
    // "b" with their line feeds use ids 1 and 2, and the next is 5.
    table_->store->next_row_id = file_.size() + 1;
    return rows;
  }

 private:
  template <class Visit>
  void for_each_row(const CsvChunk& chunk, Visit visit) const {
    // The reader starts counting at the chunk's first line, so its line numbers are those of the
    // whole file.
    CsvReader reader(file_.read(chunk.offset, chunk.size), chunk.first_line);
    std::vector<Text> values;
    try {
      // One heap serves all rows and is emptied after each, so a visitor must not hold on to a
      // record, or to anything else made in the heap, after it returns.
      for (mem_heap_t heap; reader.next(&values); heap.empty()) {
        visit(make_clustered_record(table_, values, reader.line(), true, &heap), &heap);
      }
    } catch (const DuplicateKey&) {
      // Passed on as it is, without a line, so that run can catch it by its type and look for the
      // second row.
      throw;
    } catch (const BadInput& fault) {
      const std::string_view hint =
          reader.line() == 1 && names_columns(values) ? " (a table's CSV file has no header line)" : "";
      throw BadInput(fmt::format("{}:{}: {}{}", file_.path(), reader.line(), fault.what(), hint));
    }
  }

  /// Whether a row has the name of a column in that column's place, as a header line would.
  bool names_columns(const std::vector<Text>& values) const {
    size_t place = 0;
    for (const dict_col_t& col : table_->cols) {
      // Virtual and instant columns do not advance the place. If the second of three columns is
      // virtual, the third is compared with the second value.
      if (col.is_virtual() || col.is_instant) continue;
      if (place < values.size() && values[place] &&
          innobase_strcasecmp(std::string(*values[place]).c_str(), col.name.c_str()) == 0)
        return true;
      ++place;
    }
    return false;
  }

  /// Records do not remember their lines, so the file is read again.
  void blame_second_row(const DuplicateKey& duplicate) const {
    const dict_index_t* index = duplicate.index;
    size_t n_twins = 0;
    // The chunks are visited in order and on one thread, so the second match is also the second in
    // the file.
    for (const CsvChunk& chunk : chunks_) {
      for_each_row(chunk, [&](rec_t* rec, mem_heap_t* heap) {
        std::vector<rec_t*> entries{rec};
        if (!index->is_clustered()) make_secondary_records(index, rec, heap, &entries);
        // The last entry is the row's own record for a clustered index, and otherwise the one made
        // for the secondary index. The first match is the row that came earlier, so the second is
        // to blame. The exception passes through for_each_row, which adds the file and the line.
        if (is_duplicate(index, entries.back(), duplicate.rec) && ++n_twins == 2)
          throw BadInput(duplicate.what());
      });
    }
  }

  void report(const CsvChunk& chunk) {
    // The lock is held during the callback too, so the reported bytes never go backwards. A slow
    // callback holds up the other loading threads.
    const std::lock_guard lock(progress_mutex_);
    bytes_done_ += chunk.size;
    if (options_.progress) options_.progress(file_.path(), bytes_done_, file_.size());
  }

  dict_table_t* table_;
  const InputFile file_;
  const LoadOptions& options_;
  const std::vector<CsvChunk> chunks_;
  std::mutex progress_mutex_;
  size_t bytes_done_ = 0;
};

bool is_table_file(const fs::path& file) { return file.extension() == ".json" || file.extension() == ".csv"; }

/// Up to three names, and how many more there are.
std::string some_of(const std::vector<std::string>& names) {
  std::string text;
  // Five names a to e become "a, b, c and 2 more".
  for (size_t i = 0; i < std::min<size_t>(names.size(), 3); ++i) text += (i == 0 ? "" : ", ") + names[i];
  return names.size() > 3 ? fmt::format("{} and {} more", text, names.size() - 3) : text;
}

/// `folder/DB/TABLE` for each table of which either file exists.
std::set<fs::path> find_tables(const std::string& folder) try {
  std::set<fs::path> stems;
  for (const fs::directory_entry& db : fs::directory_iterator(folder)) {
    if (!db.is_directory()) continue;
    for (fs::path file : fs::directory_iterator(db)) {
      // Both files of a table reduce to one stem, which the set keeps once. A table with only one
      // of its files is listed as well, so the other is reported when it fails to open, and the
      // table is not silently skipped.
      if (is_table_file(file)) stems.insert(file.replace_extension());
    }
  }
  return stems;
} catch (const fs::filesystem_error& error) {
  throw BadInput(fmt::format("{}: {}", error.path1().string(), error.code().message()));
}

}  // namespace

std::vector<dict_table_t*> load_tables(const std::string& folder, const LoadOptions& options) {
  // Every definition is checked before the first long read.
  const std::set<fs::path> stems = find_tables(folder);
  std::vector<std::unique_ptr<dict_table_t>> tables;
  tables.reserve(stems.size());
  for (const fs::path& stem : stems) {
    tables.push_back(read_definition(stem.string() + ".json", stem.parent_path().filename().string(),
                                     stem.filename().string()));
  }
  // The tables were added in the order of the set, so this iterator keeps step with the stems.
  auto table = tables.begin();
  for (const fs::path& stem : stems) {
    const auto start = std::chrono::steady_clock::now();
    const size_t rows = CsvLoad(table->get(), stem.string() + ".csv", options).run();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (options.loaded) options.loaded(**table, rows, seconds.count());
    ++table;
  }

  // By now every file has been read, so a fault in any of them has ended the load before the first
  // table is published.
  std::vector<dict_table_t*> published;
  published.reserve(tables.size());
  for (auto& loaded : tables) published.push_back(publish_table(std::move(loaded)));
  return published;
}

std::string explain_no_tables(const std::string& folder) {
  std::vector<std::string> too_high, too_deep, others;
  std::error_code failed;
  // With an error code, a directory that cannot be opened yields no entries and does not throw.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, failed)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory(failed)) {
      (is_table_file(entry.path()) ? too_high : others).push_back(name);
      continue;
    }
    others.push_back(name + '/');
    // Looks for table files one level further down. For the folder "data" and the file
    // data/old/shop/item.csv the name kept is "old", and the advice is --tables=data/old.
    for (const fs::directory_entry& db : fs::directory_iterator(entry.path(), failed)) {
      if (!db.is_directory(failed)) continue;
      for (const fs::directory_entry& file : fs::directory_iterator(db.path(), failed)) {
        if (is_table_file(file.path())) too_deep.push_back(name);
      }
    }
  }
  // Directories are listed in no particular order, so sorting makes the names that some_of picks
  // the same on each run.
  std::ranges::sort(too_high);
  std::ranges::sort(others);
  const std::string start = fmt::format("no table in {}: ", folder);
  if (!too_high.empty()) {
    return start + fmt::format(
                       "it holds {} directly, but each table's files belong in a folder named after its "
                       "database, as DB/TABLE.json and DB/TABLE.csv",
                       some_of(too_high));
  }
  if (!too_deep.empty()) {
    return start + fmt::format(
                       "its tables lie one level deeper; name the folder that holds their databases, as "
                       "--tables={}",
                       (fs::path(folder) / too_deep.front()).string());
  }
  if (others.empty()) return start + "it is empty";
  return start + fmt::format("it holds {}, but no DB/TABLE.json or DB/TABLE.csv", some_of(others));
}

}  // namespace host
