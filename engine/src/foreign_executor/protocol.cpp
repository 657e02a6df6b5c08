/*
 * Turns the five foreign executor messages into protocol-buffer bytes and back. Each message has a
 * compile-time table of field numbers, names and member pointers, and both directions walk that
 * table, so a field is described in one place. Encoding visits the fields in table order and
 * appends to one string. Decoding consumes a view of the input from the front, looks up each key
 * in the table and fills the matching member. Errors travel up as plain text until `decode` wraps
 * them in a `Status`.
 */
#include "engine/src/foreign_executor/protocol.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <variant>

#include "engine/src/error.h"
#include "engine/src/wire/text.h"

namespace engine::foreign_executor {
namespace {

// The values 0 to 5 are the wire format's own, and they index `WIRE_TYPE_NAMES`, so the order of
// both must stay.
enum WireType : uint8_t { Varint, SixtyFourBit, LengthDelimited, StartGroup, EndGroup, ThirtyTwoBit };
constexpr std::string_view WIRE_TYPE_NAMES[] = {"Varint",     "SixtyFourBit", "LengthDelimited",
                                                "StartGroup", "EndGroup",     "ThirtyTwoBit"};
// Bounds the recursion of `Decoder::skip`, so nested groups in the input cannot exhaust the stack.
constexpr int MAX_GROUP_DEPTH = 100;

template <class Message>
struct Field {
  uint32_t number;
  std::string_view name;
  // The alternative held selects the overload of `Encoder::write` and `Decoder::read`; a new
  // member type needs one of each.
  std::variant<uint64_t Message::*, int32_t Message::*, std::string Message::*, Bytes Message::*> member;
};

template <class Message, size_t N>
struct Schema {
  std::string_view name;
  std::array<Field<Message>, N> fields;
};

// The pointer only selects the overload and is never read through.
constexpr auto schema_of(const ForeignPrepareRequest*) {
  using M = ForeignPrepareRequest;
  return Schema<M, 3>{"ForeignPrepareRequest",
                      {{{1, "plan", &M::plan}, {2, "config", &M::config}, {3, "session", &M::session}}}};
}
constexpr auto schema_of(const ForeignExecRequest*) {
  using M = ForeignExecRequest;
  return Schema<M, 3>{"ForeignExecRequest",
                      {{{1, "id", &M::id}, {2, "params", &M::params}, {3, "bound", &M::bound}}}};
}
constexpr auto schema_of(const ForeignStopRequest*) {
  return Schema<ForeignStopRequest, 1>{"ForeignStopRequest", {{{1, "id", &ForeignStopRequest::id}}}};
}
constexpr auto schema_of(const ForeignHeartBeatRequest*) {
  using M = ForeignHeartBeatRequest;
  return Schema<M, 1>{"ForeignHeartBeatRequest", {{{1, "taskids", &M::taskids}}}};
}
constexpr auto schema_of(const ForeignResponse*) {
  using M = ForeignResponse;
  // `body` must stay last: `encode_head` ends with its length, and the body's bytes follow
  // directly.
  return Schema<M, 2>{"ForeignResponse", {{{1, "kind", &M::kind}, {3, "body", &M::body}}}};
}

/// Writes fields, leaving out those that hold their default.
class Encoder {
 public:
  void write(uint32_t number, uint64_t value) { head(number, Varint, value); }
  // Sign-extended to 64 bits, so -1 takes ten bytes of varint.
  void write(uint32_t number, int32_t value) { write(number, static_cast<uint64_t>(int64_t{value})); }
  void write(uint32_t number, const Bytes& value) { write(number, value.view()); }
  void write(uint32_t number, std::string_view value) {
    head(number, LengthDelimited, value.size());
    out_ += value;
  }

  /// The key, then the value or the length.
  void head(uint32_t number, WireType type, uint64_t value) {
    // For strings and bytes `value` is the length, so this one test leaves out empty ones as well
    // as zero numbers.
    if (value == 0) return;
    // Field 3 with LengthDelimited (2) gives 3 << 3 | 2 = 26, the single byte 0x1A.
    varint(number << 3 | type);
    varint(value);
  }

  std::string finish() && { return std::move(out_); }

 private:
  void varint(uint64_t value) {
    // Seven bits at a time, lowest first, with the high bit set while more follow: 300 becomes
    // 0xAC 0x02.
    for (; value >= 0x80; value >>= 7) out_ += static_cast<char>(value | 0x80);
    out_ += static_cast<char>(value);
  }

  std::string out_;
};

template <class T>
using Decoded = std::expected<T, std::string>;

class Decoder {
 public:
  struct Key {
    uint32_t number;
    WireType type;
  };

  // Keeps a reference to `input`, which must outlive the decoder.
  explicit Decoder(const Bytes& input) : input_(input), rest_(input.view()) {}

  bool at_end() const { return rest_.empty(); }

  Decoded<Key> key() {
    const uint64_t key = TRY(varint());
    if (key >> 32 != 0) return std::unexpected(fmt::format("invalid key value: {}", key));
    // Refusing 6 and 7 here also keeps the later lookup in `WIRE_TYPE_NAMES` within its bounds.
    if (key % 8 > ThirtyTwoBit) return std::unexpected(fmt::format("invalid wire type value: {}", key % 8));
    if (key / 8 == 0) return std::unexpected("invalid tag value: 0");
    return Key{static_cast<uint32_t>(key / 8), static_cast<WireType>(key % 8)};
  }

  template <std::integral Integer>
  Decoded<void> read(WireType type, Integer& value) {
    TRY(expect(type, Varint));
    // Narrowing to 32 bits keeps the low half, which turns a sign-extended -1 back into -1.
    value = static_cast<Integer>(TRY(varint()));
    return {};
  }

  Decoded<void> read(WireType type, Bytes& value) {
    TRY(expect(type, LengthDelimited));
    // No copy is made: the value shares the input's buffer and keeps the whole of it alive.
    value = input_.share(TRY(delimited()));
    return {};
  }

  Decoded<void> read(WireType type, std::string& value) {
    TRY(expect(type, LengthDelimited));
    value = TRY(delimited());
    if (!wire::is_utf8(value)) return std::unexpected("invalid string value: data is not UTF-8 encoded");
    return {};
  }

  /// Passes over a field that lies inside `depth` groups.
  Decoded<void> skip(Key field, int depth = 0) {
    if (depth == MAX_GROUP_DEPTH) return std::unexpected("recursion limit reached");
    switch (field.type) {
      case Varint: TRY(varint()); break;
      case SixtyFourBit: TRY(take(8)); break;
      case LengthDelimited: TRY(delimited()); break;
      case ThirtyTwoBit: TRY(take(4)); break;
      case EndGroup: return std::unexpected("unexpected end group tag");
      case StartGroup:
        for (;;) {
          // Input that ends inside the group fails here, since an empty rest holds no varint, so
          // the loop cannot run on.
          const Key inner = TRY(key());
          if (inner.type != EndGroup) {
            TRY(skip(inner, depth + 1));
          } else if (inner.number == field.number) {
            break;
          } else {
            return std::unexpected("unexpected end group tag");
          }
        }
    }
    return {};
  }

 private:
  static Decoded<void> expect(WireType received, WireType expected) {
    if (received == expected) return {};
    return std::unexpected(fmt::format("invalid wire type: {} (expected {})", WIRE_TYPE_NAMES[received],
                                       WIRE_TYPE_NAMES[expected]));
  }

  Decoded<uint64_t> varint() {
    uint64_t value = 0;
    for (size_t i = 0; i < rest_.size(); ++i) {
      const uint64_t byte = static_cast<unsigned char>(rest_[i]);
      // Nine bytes carry 63 bits, so the tenth may add only bit 63; anything larger would overflow
      // or run on.
      if (i == 9 && byte > 1) break;
      value |= (byte & 0x7f) << (7 * i);
      if (byte < 0x80) {
        // Input is consumed only once the varint is complete.
        rest_.remove_prefix(i + 1);
        return value;
      }
    }
    return std::unexpected("invalid varint");
  }

  Decoded<std::string_view> take(uint64_t length) {
    // Compared as 64 bits before any use, so a huge declared length fails without an allocation.
    if (length > rest_.size()) return std::unexpected("buffer underflow");
    const std::string_view taken = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return taken;
  }

  Decoded<std::string_view> delimited() { return take(TRY(varint())); }

  const Bytes& input_;
  std::string_view rest_;
};

// Fields may come in any order; a repeated one overwrites the earlier value, and an absent one
// keeps its default.
template <class Message>
Decoded<void> read_fields(Decoder& decoder, Message& message) {
  const auto schema = schema_of(&message);
  while (!decoder.at_end()) {
    const Decoder::Key key = TRY(decoder.key());
    const auto field = std::ranges::find(schema.fields, key.number, &Field<Message>::number);
    if (field == schema.fields.end()) {
      // Unknown numbers are passed over, so a peer may send fields that the table lacks.
      TRY(decoder.skip(key));
      continue;
    }
    const auto read =
        std::visit([&](auto member) { return decoder.read(key.type, message.*member); }, field->member);
    // Gives texts such as "ForeignExecRequest.id: invalid wire type: LengthDelimited (expected
    // Varint)".
    if (!read) return std::unexpected(fmt::format("{}.{}: {}", schema.name, field->name, read.error()));
  }
  return {};
}

}  // namespace

Bytes::Bytes(std::string bytes) {
  auto owner = std::make_shared<const std::string>(std::move(bytes));
  // Taken only after the string has reached its final place, because moving a short string moves
  // its characters too.
  view_ = *owner;
  owner_ = std::move(owner);
}

std::string Status::to_string() const { return fmt::format("gRPC status {}: {}", code, message); }

template <class Message>
std::string encode(const Message& message) {
  Encoder encoder;
  for (const auto& field : schema_of(&message).fields) {
    std::visit([&](auto member) { encoder.write(field.number, message.*member); }, field.member);
  }
  return std::move(encoder).finish();
}

std::string encode_head(const ForeignResponse& response) {
  const auto [kind, body] = schema_of(&response).fields;
  Encoder encoder;
  encoder.write(kind.number, response.kind);
  // Writes key and length without the content: kind 1 and a body of 5 bytes give 08 01 1A 05.
  encoder.head(body.number, LengthDelimited, response.body.view().size());
  return std::move(encoder).finish();
}

template <class Message>
StatusOr<Message> decode(const Bytes& bytes) {
  Message message;
  Decoder decoder(bytes);
  if (const Decoded<void> read = read_fields(decoder, message); !read) {
    return std::unexpected(Status{Status::Internal, "failed to decode Protobuf message: " + read.error()});
  }
  return message;
}

// The templates are defined only in this source file, so other units link against these
// instantiations. A new message needs a `schema_of` overload and a line for each direction.
template std::string encode(const ForeignPrepareRequest&);
template std::string encode(const ForeignExecRequest&);
template std::string encode(const ForeignStopRequest&);
template std::string encode(const ForeignHeartBeatRequest&);
template std::string encode(const ForeignResponse&);
template StatusOr<ForeignPrepareRequest> decode(const Bytes&);
template StatusOr<ForeignExecRequest> decode(const Bytes&);
template StatusOr<ForeignStopRequest> decode(const Bytes&);
template StatusOr<ForeignHeartBeatRequest> decode(const Bytes&);
template StatusOr<ForeignResponse> decode(const Bytes&);

}  // namespace engine::foreign_executor
