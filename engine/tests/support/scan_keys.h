#pragma once

#include <memory>
#include <vector>

#include "engine/src/plan/indexscan/indexkey.h"
#include "engine/src/scalar/function_register.h"
#include "engine/tests/support/expressions.h"

/// Scan keys, and the conditions that go with them. Texts compare without regard to case.
namespace engine::test {

inline constexpr std::string_view KEY_COLLATION = "utf8mb4_0900_ai_ci";

inline Expr exec_param(uint32_t id, ColumnType type) {
  return std::make_shared<scalar::Parameter>(false, id, type);
}

/// `left symbol right`, for the operands' own types.
inline Expr binary_op(std::string_view symbol, const Expr& left, const Expr& right,
                      ColumnType result = ColumnType::BOOL) {
  return call(scalar::operator_signature(symbol, left->typ(), right->typ()), {left, right}, result,
              KEY_COLLATION);
}

inline std::shared_ptr<const plan::indexscan::ScanKeyComparator> comparator_for(ColumnType type) {
  using namespace plan::indexscan;
  using enum ColumnType;
  if (type == INT2 || type == INT4 || type == INT8) return std::make_shared<IntegerComparator>();
  if (type == FLOAT4 || type == FLOAT8) return std::make_shared<FloatComparator>();
  if (type == DECIMAL) return std::make_shared<DecimalComparator>();
  if (type != BINARY) return std::make_shared<TemporalComparator>();
  auto text = std::make_shared<TextComparator>();
  text->collation = KEY_COLLATION;
  return text;
}

/// Gives the keys their `typs` and comparators, for an index of these column types.
inline plan::indexscan::ScanKeys keys_over(const std::vector<ColumnType>& index,
                                           std::vector<plan::indexscan::IndexScanKey> keys) {
  plan::indexscan::ScanKeys all{.scankeys = std::move(keys)};
  for (auto& key : all.scankeys) {
    for (const uint64_t column : key.attnos) key.typs.push_back(index.at(column - 1));
  }
  for (const ColumnType type : index) all.comparators.push_back(comparator_for(type));
  return all;
}

}  // namespace engine::test
