#pragma once

#include <string>
#include <string_view>

namespace host {

class THD;

/// Only `MDL_EXCLUSIVE` conflicts, and it does so with all three.
enum enum_mdl_type { MDL_SHARED_READ, MDL_SHARED_WRITE, MDL_EXCLUSIVE };
enum enum_mdl_duration { MDL_TRANSACTION };

/// Table locks: any number of readers, or one writer.
enum thr_lock_type { TL_READ, TL_WRITE };

/// Asks for a metadata lock on a table's name. The table need not exist.
struct MDL_request {
  void init(std::string_view db, std::string_view table, enum_mdl_type lock_type,
            enum_mdl_duration = MDL_TRANSACTION) {
    key.assign(db).append(1, '/').append(table);
    type = lock_type;
  }

  std::string key;
  enum_mdl_type type = MDL_SHARED_READ;
};

/// The metadata locks of one session. A session never conflicts with itself.
class MDL_context {
 public:
  explicit MDL_context(THD* owner) : owner_(owner) {}

  /// Waits at most `timeout_sec`. True on failure, with `ER_LOCK_WAIT_TIMEOUT` or, for a killed session,
  /// `ER_QUERY_INTERRUPTED` in the owner's diagnostics.
  bool acquire_lock(const MDL_request* request, unsigned long timeout_sec);
  void release_transactional_locks();

 private:
  THD* owner_;
};

}  // namespace host
