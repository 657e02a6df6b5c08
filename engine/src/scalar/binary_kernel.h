#pragma once

#include <cstring>

#include "engine/src/scalar/rows.h"
#include "engine/src/scalar/vectorize.h"

/// The loops of the operators over fixed-width values. An operation is a plain function of two elements, and
/// each template here makes both the row form and the column form of one, with the operands' widening to the
/// operation's types. They see elements, not types, so DATE and INT4 share their comparisons.
namespace engine::scalar {

/// The elements of a column, or one that stands for every row.
struct Elements {
  const void* first;
  bool repeated;

  template <class T>
  const T* as() const {
    return static_cast<const T*>(first);
  }
  template <class T>
  T at(size_t row) const {
    T element;
    std::memcpy(&element, as<T>() + (repeated ? 0 : row), sizeof element);
    return element;
  }
};

/// At most one side is repeated.
struct KernelInput {
  Elements left, right;
  size_t rows;
  ColumnType result;
  Validity validity;
  const RowMask& selection;
};

struct BinaryKernel {
  void (*eval_binary)(Elements left, Elements right, void* result);
  Column (*vectorized_eval_binary)(KernelInput input);
};

template <class Function>
struct OperationTypes;
template <class L, class R, class O>
struct OperationTypes<O (*)(L, R)> {
  using Left = L;
  using Right = R;
  using Out = O;
};

/// How an operand's element becomes the operation's: `To (*)(From)`, or `nullptr` where it already is one.
template <auto WIDEN, class Operation>
struct Widened {
  using Stored = Operation;
  static Operation of(Operation element) { return element; }
};
template <class From, class To, To (*WIDEN)(From), class Operation>
struct Widened<WIDEN, Operation> {
  static_assert(std::is_same_v<To, Operation>, "a widening ends in the operation's type");
  using Stored = From;
  [[gnu::always_inline]] static To of(From element) { return WIDEN(element); }
};

/// The widening of one number type into another, which loses nothing.
template <class From, class To>
To widen_number(From number) {
  static_assert(sizeof(From) < sizeof(To) && std::is_floating_point_v<From> == std::is_floating_point_v<To>);
  return number;
}
/// The argument that `Loops` takes for it.
template <class From, class To>
constexpr auto WIDENING = [] {
  if constexpr (std::is_same_v<From, To>) {
    return nullptr;
  } else {
    return &widen_number<From, To>;
  }
}();

/// The loops of one operation. The operands may be narrower than its arguments: each element is widened as
/// it is read, so that no column is copied first.
template <auto APPLY, auto WIDEN_LEFT = nullptr, auto WIDEN_RIGHT = nullptr>
struct Loops {
  using LeftWidening = Widened<WIDEN_LEFT, typename OperationTypes<decltype(APPLY)>::Left>;
  using RightWidening = Widened<WIDEN_RIGHT, typename OperationTypes<decltype(APPLY)>::Right>;
  using Left = LeftWidening::Stored;
  using Right = RightWidening::Stored;
  using Out = OperationTypes<decltype(APPLY)>::Out;

  [[gnu::always_inline]] static Out apply(Left left, Right right) {
    return APPLY(LeftWidening::of(left), RightWidening::of(right));
  }

  static void row(Elements left, Elements right, void* result) {
    const Out out = apply(left.at<Left>(0), right.at<Right>(0));
    std::memcpy(result, &out, sizeof out);
  }

  /// Calls `loop(compute)` in the one of its three forms that fits the operands.
  template <class Loop>
  [[gnu::always_inline]] static void by_shape(Elements left, Elements right, Loop loop) {
    if (right.repeated) {
      loop([a = left.as<Left>(), b = RightWidening::of(right.at<Right>(0))](size_t row) {
        return APPLY(LeftWidening::of(a[row]), b);
      });
    } else if (left.repeated) {
      loop([a = LeftWidening::of(left.at<Left>(0)), b = right.as<Right>()](size_t row) {
        return APPLY(a, RightWidening::of(b[row]));
      });
    } else {
      loop([a = left.as<Left>(), b = right.as<Right>()](size_t row) { return apply(a[row], b[row]); });
    }
  }

  static Column map(KernelInput in) {
    auto values = MutableBuffer<Out>::uninitialized(in.rows);
    vectorized(
        [left = in.left, right = in.right, rows = in.rows, out = values.data()] [[gnu::always_inline]] () {
          by_shape(left, right, [=] [[gnu::always_inline]] (auto compute) {
            for (size_t row = 0; row < rows; ++row) out[row] = compute(row);
          });
        });
    return {in.result, PrimitiveArray<Out>(std::move(values), std::move(in.validity))};
  }

  static Column guarded(KernelInput in) {
    auto values = compute_rows<Out>(in.rows, live_rows(in.rows, in.selection, in.validity), [&](size_t row) {
      return apply(in.left.at<Left>(row), in.right.at<Right>(row));
    });
    return {in.result, PrimitiveArray<Out>(std::move(values), std::move(in.validity))};
  }

  static Column pack(KernelInput in) {
    auto words = MutableBuffer<uint64_t>::uninitialized(column::words_for(in.rows));
    const size_t whole = in.rows / 64;
    vectorized([left = in.left, right = in.right, whole, out = words.data()] [[gnu::always_inline]] () {
      by_shape(left, right, [=] [[gnu::always_inline]] (auto test) {
        for (size_t word = 0; word < whole; ++word) {
          out[word] = column::pack_word(64, [&](size_t bit) { return test(64 * word + bit); });
        }
      });
    });
    if (whole < words.size()) words[whole] = 0;
    for (size_t row = 64 * whole; row < in.rows; ++row) {
      words[whole] |= uint64_t{apply(in.left.at<Left>(row), in.right.at<Right>(row))} << row % 64;
    }
    return boolean_column(Bitmap(std::move(words), in.rows), std::move(in.validity));
  }
};

/// For an operation that is cheap and cannot fail: it runs on every slot, without a branch.
template <auto APPLY, auto WIDEN_LEFT = nullptr, auto WIDEN_RIGHT = nullptr>
inline constexpr BinaryKernel MAP_KERNEL{Loops<APPLY, WIDEN_LEFT, WIDEN_RIGHT>::row,
                                         Loops<APPLY, WIDEN_LEFT, WIDEN_RIGHT>::map};

/// For one that may fail, or is dear: it runs on the rows that are selected and not NULL.
template <auto APPLY, auto WIDEN_LEFT = nullptr, auto WIDEN_RIGHT = nullptr>
inline constexpr BinaryKernel GUARDED_KERNEL{Loops<APPLY, WIDEN_LEFT, WIDEN_RIGHT>::row,
                                             Loops<APPLY, WIDEN_LEFT, WIDEN_RIGHT>::guarded};

/// For a test, whose answers are packed into bits.
template <auto APPLY, auto WIDEN_LEFT = nullptr, auto WIDEN_RIGHT = nullptr>
inline constexpr BinaryKernel PACK_KERNEL{Loops<APPLY, WIDEN_LEFT, WIDEN_RIGHT>::row,
                                          Loops<APPLY, WIDEN_LEFT, WIDEN_RIGHT>::pack};

/// The unsigned type in which `T` wraps without being promoted to `int`.
template <class T>
using Wrapping = std::conditional_t<std::is_floating_point_v<T>, T,
                                    std::conditional_t<sizeof(T) <= sizeof(uint32_t), uint32_t, uint64_t>>;

template <class T>
T wrapping_add(T a, T b) {
  return static_cast<T>(static_cast<Wrapping<T>>(a) + static_cast<Wrapping<T>>(b));
}
template <class T>
T wrapping_sub(T a, T b) {
  return static_cast<T>(static_cast<Wrapping<T>>(a) - static_cast<Wrapping<T>>(b));
}
template <class T>
T wrapping_mul(T a, T b) {
  return static_cast<T>(static_cast<Wrapping<T>>(a) * static_cast<Wrapping<T>>(b));
}

}  // namespace engine::scalar
