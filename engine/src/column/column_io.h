#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/src/error.h"

/// Where the binary form of columns and blocks goes to and comes from. It is little-endian, with 8-byte
/// counts, and has no magic number, version or checksum:
///
///     block    column count, columns
///     column   a byte holding the type's index plus one, then by the shape of its array
///                bits    validity bitmap, values bitmap
///                fixed   validity bitmap, row count, values
///                bytes   offset count, 4-byte offsets, byte count, bytes, validity bitmap
///     bitmap   bit count (0 if absent), bits
///
/// The readers trust nothing: any input gives a sound column or an `Error`, and no count allocates more than
/// the input still holds. Sound means that what reads the column can take each value that is not NULL as it
/// stands, so a DECIMAL row must be a well-formed decimal (`Decimal::is_well_formed`), or empty, as in the
/// partial sums of a first phase. A block from a peer may hold empty ones only where its reader expects such
/// sums. A block read into a template is held to the template's types (`layout_fault`).
namespace engine::column {

class Column;

/// Nothing if the binary reader takes the values of `column` as they stand: each DECIMAL that is not NULL
/// must be well-formed, or empty where `empty_decimals`. The failure says which row holds what. It is the
/// reader's own check, for a column that is about to leave.
Result<void> check_values(const Column& column, bool empty_decimals);

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  /// Writes all of the bytes.
  virtual Result<void> write(const void* bytes, size_t size) = 0;
  /// A hint that this many bytes are about to be written.
  virtual void expect(size_t /*size*/) {}
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual size_t remaining() const = 0;
  /// Reads all of the bytes, or fails with "failed to fill whole buffer" if fewer remain.
  virtual Result<void> read(void* bytes, size_t size) = 0;
  /// Where the next `size` bytes lie, if the source holds them in memory, and passes over them; or null, and
  /// nothing is read. A reader that judges what it copies then copies it from there in one pass.
  virtual const char* in_place(size_t /*size*/) { return nullptr; }
};

/// Appends to the caller's string and never fails.
class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  Result<void> write(const void* bytes, size_t size) override;
  void expect(size_t size) override;

 private:
  std::string& out_;
};

/// Reads the caller's bytes. What is read is copied, so it outlives them.
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string_view bytes) : rest_(bytes) {}
  size_t remaining() const override { return rest_.size(); }
  Result<void> read(void* bytes, size_t size) override;
  const char* in_place(size_t size) override;

  /// The bytes not read yet.
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

/// Writes at the position of the caller's open file, unbuffered. It blocks.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(int descriptor) : descriptor_(descriptor) {}
  Result<void> write(const void* bytes, size_t size) override;

 private:
  int descriptor_;
};

/// Reads from the position of the caller's open file up to its present end, unbuffered. It blocks.
class FileSource final : public ByteSource {
 public:
  static Result<FileSource> over(int descriptor);
  size_t remaining() const override { return remaining_; }
  Result<void> read(void* bytes, size_t size) override;

 private:
  FileSource(int descriptor, size_t remaining) : descriptor_(descriptor), remaining_(remaining) {}

  int descriptor_;
  size_t remaining_;
};

}  // namespace engine::column
