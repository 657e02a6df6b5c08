#pragma once

#include <optional>
#include <span>
#include <vector>

#include "engine/src/plan/aggregate/key_index.h"
#include "engine/src/plan/utils/shuffle.h"

namespace engine::plan::aggregate {

/// Finds the group of each row: rows share one exactly when their key values are equal, and NULL equals NULL.
/// It belongs to one worker.
class GroupTable {
 public:
  /// The last two are those of `KeyIndex`.
  GroupTable(const CollationNames& collations, uint64_t expected, std::string_view log_target);

  size_t size() const { return index_.size(); }

  /// `parts` are one or more columns of one length, of the same types each time. The result is valid until
  /// the next call.
  const Grouping& insert(std::span<const Column> parts);

 private:
  /// Short texts, such as flags and codes, have few spellings. Looking those up as they are, packed in a
  /// word, leaves only each spelling's first row to be collated and encoded.
  struct Spellings {
    KeyIndex index;
    std::vector<GroupId> group_of;
    column::MutableBuffer<uint64_t> words;
    Grouping of_block;
  };

  void insert_encoded(std::span<const Column> parts);
  void insert_spelt(std::span<const Column> parts);

  Collations collations_;
  /// Made for the types of the first block.
  std::optional<column::RowKeys> keys_;
  KeyIndex index_;
  /// Dropped for good when the keys turn out to be something else.
  std::optional<Spellings> spellings_;
  Grouping grouping_;
};

}  // namespace engine::plan::aggregate
