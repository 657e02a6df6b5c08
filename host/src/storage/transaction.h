#pragma once

#include "host/include/trx.h"

namespace host {

/// Whether a transaction has written and not yet ended.
bool trx_is_active(trx_id_t id);

void trx_commit(trx_t* trx);
void trx_rollback(trx_t* trx);

}  // namespace host
