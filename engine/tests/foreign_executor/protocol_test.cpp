/*
 * Checks the byte layout of the foreign executor's messages, which follow the Protobuf wire
 * format, in both directions. Expected bytes are written out by hand, so that encode and decode
 * are each held to the format and not just to one another. Malformed input must come back as an
 * Internal status whose text says what is wrong.
 */
#include "engine/src/foreign_executor/protocol.h"

#include <gtest/gtest.h>

namespace engine::foreign_executor {
namespace {

using namespace std::string_literals;

template <class Message>
Message decoded(std::string bytes) {
  return decode<Message>(Bytes(std::move(bytes))).value();
}

TEST(Protocol, WritesFieldsInOrderAndLeavesOutDefaults) {
  EXPECT_EQ(encode(ForeignResponse{}), "");
  EXPECT_EQ(encode(ForeignStopRequest{0}), "");
  EXPECT_EQ(encode(ForeignHeartBeatRequest{"[]"}), "\x0a\x02[]");
  EXPECT_EQ(encode(ForeignPrepareRequest{"p", "", "s"}), "\x0a\x01p\x1a\x01s");
  // 300 is 2 * 128 + 44, so its varint is 0xac (44 with the continuation bit) and 0x02. NO_BOUND
  // has all 64 bits set: nine full groups of seven, then one bit.
  EXPECT_EQ(encode(ForeignExecRequest{300, "{}", ForeignExecRequest::NO_BOUND}),
            "\x08\xac\x02\x12\x02{}\x18" + std::string(9, '\xff') + "\x01");

  const ForeignResponse response{-1, Bytes("\xff!")};
  EXPECT_EQ(encode(response), "\x08" + std::string(9, '\xff') + "\x01\x1a\x02\xff!");
  // The head ends with the body's tag and length, so body bytes sent after it complete the
  // message.
  EXPECT_EQ(encode_head(response) + "\xff!", encode(response));
  EXPECT_EQ(decoded<ForeignResponse>(encode(response)).kind, -1);
}

TEST(Protocol, SkipsUnknownFieldsAndKeepsTheLastValue) {
  EXPECT_EQ(decoded<ForeignPrepareRequest>("\x0a\x01x\x0a\x01y").plan, "y");
  for (const std::string& unknown :
       {"\x10\x80\x01"s, "\x11........"s, "\x12\x02.."s, "\x15...."s, "\x13\x08\x05\x14"s,
        std::string(100, '\x13') + std::string(100, '\x14')}) {
    const auto response = decoded<ForeignResponse>("\x08\x01" + unknown + "\x1a\x01z");
    EXPECT_EQ(response.kind, 1);
    EXPECT_EQ(response.body.view(), "z");
  }
}

TEST(Protocol, ABodyIsNotCopiedOutOfItsMessage) {
  const Bytes message("\x1a\x02xy");
  // The body starts after one tag byte and one length byte.
  EXPECT_EQ(decode<ForeignResponse>(message)->body.view().data(), message.view().data() + 2);
}

TEST(Protocol, SaysWhatIsMalformed) {
  // The fifth byte of the third case adds 16 << 28, which is 4294967296 and beyond 32 bits. In the
  // last, 101 nested groups pass the limit that the 100 of the test above keep to.
  const std::pair<std::string, std::string> cases[] = {
      {"\x80", "invalid varint"},
      {"\x08" + std::string(9, '\xff') + "\x02", "ForeignExecRequest.id: invalid varint"},
      {"\x80\x80\x80\x80\x10", "invalid key value: 4294967296"},
      {"\x0e", "invalid wire type value: 6"},
      {"\x00"s, "invalid tag value: 0"},
      {"\x0a\x01x", "ForeignExecRequest.id: invalid wire type: LengthDelimited (expected Varint)"},
      {"\x12\x02x", "ForeignExecRequest.params: buffer underflow"},
      {"\x12\x01\xff", "ForeignExecRequest.params: invalid string value: data is not UTF-8 encoded"},
      {"\x21.......", "buffer underflow"},
      {"\x22" + std::string(9, '\xff') + "\x01", "buffer underflow"},
      {{0x24}, "unexpected end group tag"},
      {{0x23, 0x2c}, "unexpected end group tag"},
      {std::string(101, 0x23) + std::string(101, 0x24), "recursion limit reached"},
  };
  for (const auto& [bytes, text] : cases) {
    const auto request = decode<ForeignExecRequest>(Bytes(bytes));
    ASSERT_FALSE(request) << text;
    EXPECT_EQ(request.error().code, Status::Internal);
    EXPECT_EQ(request.error().message, "failed to decode Protobuf message: " + text);
  }
}

}  // namespace
}  // namespace engine::foreign_executor
