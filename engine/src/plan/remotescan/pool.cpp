/*
 * Lends out connections by URL text and takes them back for reuse. Dropping a `Conn` commits and
 * hands its connection to `give_back`, where a later `take` finds it. The locks guard only the URL
 * map and the idle lists, so liveness checks, connects and commits run outside them.
 */
#include "engine/src/plan/remotescan/pool.h"

#include <map>

namespace engine::plan::remotescan {

Result<Pool*> Pool::of(const std::string& database_url) {
  struct Pools {
    std::mutex mutex;
    std::map<std::string, Pool> by_url;
  };
  // Never destroyed: a scan may still be running while the process exits.
  static auto* const GLOBAL_POOLS = new Pools;

  const std::lock_guard lock(GLOBAL_POOLS->mutex);
  auto& pools = GLOBAL_POOLS->by_url;
  if (const auto found = pools.find(database_url); found != pools.end()) return &found->second;
  DatabaseUrl url = TRY(DatabaseUrl::parse(database_url));
  // Map nodes never move, so this pointer stays valid as other URLs are added.
  return &pools.try_emplace(database_url, std::move(url)).first->second;
}

std::unique_ptr<Connection> Pool::take_idle() {
  const std::lock_guard lock(mutex_);
  if (idle_.empty()) return nullptr;
  std::unique_ptr<Connection> newest = std::move(idle_.back());
  idle_.pop_back();
  return newest;
}

Result<std::unique_ptr<Connection>> Pool::take() {
  // A connection that fails the check is destroyed here, and the next newest is tried.
  while (std::unique_ptr<Connection> connection = take_idle())
    if (connection->is_alive()) return connection;
  return Connection::open(url_);
}

void Pool::give_back(std::unique_ptr<Connection> connection) {
  const std::lock_guard lock(mutex_);
  if (idle_.size() < MAX_IDLE) idle_.push_back(std::move(connection));
}

Conn::~Conn() {
  if (!connection_->has_unread_rows() && connection_->run("commit")) pool_.give_back(std::move(connection_));
}

}  // namespace engine::plan::remotescan
