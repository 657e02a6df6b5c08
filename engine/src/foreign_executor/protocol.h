#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

/// The messages of foreign_executor.proto and their protocol-buffer coding, for the server and the client
/// alike. The coding is our own so that peers get exact error texts and a block is never copied.
namespace engine::foreign_executor {

inline constexpr std::string_view PREPARE_PATH = "/ForeignExecutor.ForeignExecutor/Prepare";
inline constexpr std::string_view EXECUTE_PATH = "/ForeignExecutor.ForeignExecutor/Execute";
inline constexpr std::string_view STOP_PATH = "/ForeignExecutor.ForeignExecutor/Stop";
inline constexpr std::string_view HEARTBEAT_PATH = "/ForeignExecutor.ForeignExecutor/Heartbeat";

/// Immutable bytes that keep their buffer alive. Copies and parts share it.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::string bytes);
  Bytes(std::shared_ptr<const void> owner, std::string_view view) : owner_(std::move(owner)), view_(view) {}

  std::string_view view() const { return view_; }
  /// `part` must lie within `view()`.
  Bytes share(std::string_view part) const { return {owner_, part}; }

 private:
  std::shared_ptr<const void> owner_;
  std::string_view view_;
};

/// How a gRPC call failed. The service's own failures are not these, but replies of kind `ERROR`.
struct Status {
  enum Code { Unknown = 2, Unimplemented = 12, Internal = 13, Unavailable = 14 };

  int code;
  std::string message;

  std::string to_string() const;
};

template <class T>
using StatusOr = std::expected<T, Status>;

struct ForeignPrepareRequest {
  std::string plan;
  std::string config;
  std::string session;
};

struct ForeignExecRequest {
  static constexpr uint64_t NO_BOUND = std::numeric_limits<uint64_t>::max();

  uint64_t id = 0;
  std::string params;
  uint64_t bound = 0;
};

struct ForeignStopRequest {
  uint64_t id = 0;
};

struct ForeignHeartBeatRequest {
  std::string taskids;
};

struct ForeignResponse {
  static constexpr int32_t DATA = 0;
  static constexpr int32_t ERROR = 1;

  int32_t kind = DATA;
  Bytes body;
};

/// Both are defined for the five messages above. A failure has the code `Internal`.
template <class Message>
std::string encode(const Message& message);
template <class Message>
StatusOr<Message> decode(const Bytes& bytes);

/// What `encode` puts before the body's own bytes, so that those can be sent from where they lie.
std::string encode_head(const ForeignResponse& response);

}  // namespace engine::foreign_executor
