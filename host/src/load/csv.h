#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/src/storage/record_writer.h"

namespace host {

/// A file that any number of threads read pieces of. Failures throw `BadInput`, naming the file.
class InputFile {
 public:
  explicit InputFile(std::string path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  const std::string& path() const { return path_; }
  size_t size() const { return size_; }
  std::string read(size_t offset, size_t size) const;

 private:
  std::string path_;
  int descriptor_;
  size_t size_ = 0;
};

/// Whole rows of a CSV file.
struct CsvChunk {
  size_t offset;
  size_t size;
  size_t first_line;
};

/// Cuts a file into chunks of about `chunk_size` bytes, at line ends outside quotes.
std::vector<CsvChunk> split_csv(const InputFile& file, size_t chunk_size);

/// Reads the rows of RFC 4180 text. An unquoted \N is NULL.
class CsvReader {
 public:
  CsvReader(std::string text, size_t first_line) : text_(std::move(text)), next_line_(first_line) {}

  /// False at the end. The values last as long as the reader. Throws `BadInput` for a misplaced quote.
  bool next(std::vector<Text>* values);

  /// Where the latest row starts.
  size_t line() const { return line_; }

 private:
  Text plain_value();
  Text quoted_value();

  std::string text_;
  size_t at_ = 0;
  size_t line_ = 0;
  size_t next_line_;
};

}  // namespace host
