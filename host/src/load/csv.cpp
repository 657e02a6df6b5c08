/*
 * Cuts a CSV file into chunks that start at row boundaries, and reads the rows of such text.
 * Whether a newline ends a row depends on the quotes before it, so pieces are surveyed in parallel
 * for both cases; a sequential pass then carries the true quote state and line number from piece
 * to piece and picks the case that holds.
 */
#include "host/src/load/csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "host/src/load/parallel.h"
#include "host/src/storage/schema.h"

namespace host {
namespace {

/// What can be known of a piece of a file without knowing whether it starts inside quotes.
struct Survey {
  struct RowStart {
    size_t offset;
    size_t lines_before;
  };

  size_t lines = 0;
  bool odd_quotes = false;
  std::optional<RowStart> first_row[2];  ///< If the piece starts outside quotes, and if inside.
};

Survey survey(std::string_view text) {
  Survey found;
  // Without a quote there is no start of the second kind to look for.
  const bool has_quotes = text.contains('"');
  size_t at = 0;
  for (; at < text.size() && (!found.first_row[0] || (has_quotes && !found.first_row[1])); ++at) {
    found.odd_quotes ^= text[at] == '"';
    if (text[at] != '\n') continue;
    ++found.lines;
    // An even count of quotes so far makes this newline a row's end for a start outside quotes, an
    // odd one for a start inside. A doubled quote flips the state twice and changes nothing.
    if (!found.first_row[found.odd_quotes]) found.first_row[found.odd_quotes] = {at + 1, found.lines};
  }
  found.lines += std::ranges::count(text.substr(at), '\n');
  if (has_quotes) found.odd_quotes ^= std::ranges::count(text.substr(at), '"') % 2 != 0;
  return found;
}

}  // namespace

InputFile::InputFile(std::string path)
    : path_(std::move(path)), descriptor_(open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
  if (descriptor_ < 0) throw BadInput(path_ + ": " + std::strerror(errno));
  struct stat status{};
  // O_NONBLOCK lets the open of a FIFO return without waiting for a writer, so that it is refused
  // here. The descriptor is closed by hand, as no destructor runs after a constructor throws.
  if (fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor_);
    throw BadInput(path_ + ": not a regular file");
  }
  size_ = status.st_size;
}

InputFile::~InputFile() { close(descriptor_); }

std::string InputFile::read(size_t offset, size_t size) const {
  std::string bytes(size, '\0');
  for (size_t done = 0; done < size;) {
    // Leaves the shared file position alone, so threads can read at once. It may return fewer
    // bytes than asked for, hence the loop.
    const ssize_t got = pread(descriptor_, bytes.data() + done, size - done, offset + done);
    if (got <= 0)
      throw BadInput(path_ + ": " + (got == 0 ? "the file shrank while it was read" : std::strerror(errno)));
    done += got;
  }
  return bytes;
}

std::vector<CsvChunk> split_csv(const InputFile& file, size_t chunk_size) {
  std::vector<Survey> pieces((file.size() + chunk_size - 1) / chunk_size);
  parallel_for(pieces.size(), [&](size_t i) {
    pieces[i] = survey(file.read(i * chunk_size, std::min(chunk_size, file.size() - i * chunk_size)));
  });

  std::vector<CsvChunk> chunks{{0, file.size(), 1}};
  bool in_quotes = false;
  size_t line = 1;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // A piece in which no row starts begins no chunk, so a row longer than a piece stays whole in
    // the chunk before.
    if (const auto& start = pieces[i].first_row[in_quotes]; start && i > 0) {
      const size_t offset = i * chunk_size + start->offset;
      chunks.back().size = offset - chunks.back().offset;
      chunks.push_back({offset, file.size() - offset, line + start->lines_before});
    }
    in_quotes ^= pieces[i].odd_quotes;
    line += pieces[i].lines;
  }
  return chunks;
}

bool CsvReader::next(std::vector<Text>* values) {
  if (at_ >= text_.size()) return false;
  // Counts the newline that ends this row in advance; `quoted_value` adds those inside quotes.
  line_ = next_line_++;
  values->clear();
  // The string's terminator can be read, and is neither a quote nor a comma.
  do {
    values->push_back(text_[at_] == '"' ? quoted_value() : plain_value());
  } while (text_[at_++] == ',');
  return true;
}

Text CsvReader::plain_value() {
  const char* start = text_.data() + at_;
  const char* end = std::find_if(start, text_.c_str() + text_.size(),
                                 [](char c) { return c == ',' || c == '\n' || c == '"'; });
  if (*end == '"') throw BadInput("a quote inside a value that does not start with one");
  at_ += end - start;
  std::string_view value(start, end);
  if (*end == '\n' && value.ends_with('\r')) value.remove_suffix(1);
  // Only a bare \N is null: in quotes it is text, and nothing between two commas is an empty
  // value.
  return value == "\\N" ? Text() : value;
}

Text CsvReader::quoted_value() {
  // Doubled quotes are halved in place.
  char* const start = text_.data() + ++at_;
  // Writing never overtakes reading, as each value only shrinks: a""b becomes a"b.
  char* end = start;
  for (;; ++at_) {
    if (at_ == text_.size()) throw BadInput("a quoted value never ends");
    if (text_[at_] == '"') {
      ++at_;
      if (text_[at_] != '"') break;
    }
    next_line_ += text_[at_] == '\n';
    *end++ = text_[at_];
  }
  if (text_[at_] == '\r' && text_[at_ + 1] == '\n') ++at_;
  if (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '\n')
    throw BadInput("text after a closing quote");
  return std::string_view(start, end);
}

}  // namespace host
