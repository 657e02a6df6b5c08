#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/src/plan/remotescan/connection.h"

namespace engine::plan::remotescan {

/// The idle connections to one URL. Any thread that may block can use it; no lock is held while it talks to
/// a server. It opens as many connections as are asked for, and keeps a few of those that come back.
class Pool {
 public:
  /// The pool of exactly this text, which lives as long as the process. A bad URL registers nothing.
  static Result<Pool*> of(const std::string& database_url);

  explicit Pool(DatabaseUrl url) : url_(std::move(url)) {}

  /// An idle connection that still answers, or else a new one.
  Result<std::unique_ptr<Connection>> take();
  /// `connection` is in no transaction.
  void give_back(std::unique_ptr<Connection> connection);

 private:
  static constexpr size_t MAX_IDLE = 16;

  std::unique_ptr<Connection> take_idle();

  const DatabaseUrl url_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

/// A connection on loan from a pool. Dropping it ends its transaction, and so blocks: by "commit", after
/// which it returns to the pool, or by closing it, if that fails or would first have to drain a result.
class Conn {
 public:
  Conn(Pool& pool, std::unique_ptr<Connection> connection)
      : pool_(pool), connection_(std::move(connection)) {}
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  Connection* operator->() const { return connection_.get(); }

 private:
  Pool& pool_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace engine::plan::remotescan
