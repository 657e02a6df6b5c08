#include "host/src/load/loader.h"

#include <fmt/core.h>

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
  CsvLoad(dict_table_t* table, const std::string& path, const LoadOptions& options)
      : table_(table), file_(path), options_(options), chunks_(split_csv(file_, options.chunk_size)) {}

  void run() {
    try {
      std::vector<PageRun> runs(chunks_.size(), PageRun(table_->first_index()));
      parallel_for(chunks_.size(), [&](size_t i) {
        PageRun run(table_->first_index());
        for_each_row(chunks_[i], [&](const rec_t* rec, mem_heap_t*) { run.append(rec); });
        runs[i] = std::move(run);
        report(chunks_[i]);
      });
      build_indexes(table_, runs);
    } catch (const DuplicateKey& duplicate) {
      blame_second_row(duplicate);
      throw;
    }
    table_->store->next_row_id = file_.size() + 1;
  }

 private:
  template <class Visit>
  void for_each_row(const CsvChunk& chunk, Visit visit) const {
    CsvReader reader(file_.read(chunk.offset, chunk.size), chunk.first_line);
    std::vector<Text> values;
    try {
      for (mem_heap_t heap; reader.next(&values); heap.empty()) {
        visit(make_clustered_record(table_, values, reader.line(), true, &heap), &heap);
      }
    } catch (const DuplicateKey&) {
      throw;
    } catch (const BadInput& fault) {
      throw BadInput(fmt::format("{}:{}: {}", file_.path(), reader.line(), fault.what()));
    }
  }

  /// Records do not remember their lines, so the file is read again.
  void blame_second_row(const DuplicateKey& duplicate) const {
    const dict_index_t* index = duplicate.index;
    size_t n_twins = 0;
    for (const CsvChunk& chunk : chunks_) {
      for_each_row(chunk, [&](rec_t* rec, mem_heap_t* heap) {
        std::vector<rec_t*> entries{rec};
        if (!index->is_clustered()) make_secondary_records(index, rec, heap, &entries);
        if (is_duplicate(index, entries.back(), duplicate.rec) && ++n_twins == 2)
          throw BadInput(duplicate.what());
      });
    }
  }

  void report(const CsvChunk& chunk) {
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

/// `folder/DB/TABLE` for each table of which either file exists.
std::set<fs::path> find_tables(const std::string& folder) try {
  std::set<fs::path> stems;
  for (const fs::directory_entry& db : fs::directory_iterator(folder)) {
    if (!db.is_directory()) continue;
    for (fs::path file : fs::directory_iterator(db)) {
      if (file.extension() == ".json" || file.extension() == ".csv") stems.insert(file.replace_extension());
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
  auto table = tables.begin();
  for (const fs::path& stem : stems) CsvLoad((table++)->get(), stem.string() + ".csv", options).run();

  std::vector<dict_table_t*> published;
  published.reserve(tables.size());
  for (auto& loaded : tables) published.push_back(publish_table(std::move(loaded)));
  return published;
}

}  // namespace host
