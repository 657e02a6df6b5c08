/*
 * Runs statements on a MySQL-protocol server and turns its rows into batches of columns. `open`
 * sets the options and connects; `execute` prepares a statement, passes its parameters through
 * `Slot`s and binds others to the result fields; `fetch` then pulls the rows through these,
 * overwriting them row by row. The socket waits that the client hands to `wait_for_socket` ask the
 * thread's `Interruption` whether to give up, and `last_error` turns a yes into a cancellation.
 * `fetch` needs an earlier `execute`, and a result must be read to its end before the next
 * statement.
 */
#include "engine/src/plan/remotescan/connection.h"

#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace engine::plan::remotescan {
namespace {

constexpr unsigned CONNECT_TIMEOUT_SECONDS = 10;
constexpr int INTERRUPTION_PERIOD_MS = 100;

/// The server chooses the method. The others would send it the password as it is, or prompt on our terminal.
constexpr const char* AUTHENTICATION_METHODS =
    "mysql_native_password,caching_sha2_password,sha256_password,client_ed25519";

// The wait callback gets only a socket, a direction and a timeout, so it finds the `Interruption`
// here. The destructor sets null and restores no earlier one: a thread may have one at a time, and
// must destroy it itself.
thread_local Interruption* current_interruption = nullptr;

/// The memory through which the client takes a parameter or hands over a field. Once bound it must not move.
class Slot {
 public:
  // The bind points into this slot, or for a string at the caller's bytes, so both must stay in
  // place until the statement has been executed.
  MYSQL_BIND bind_param(const MysqlValue& value) {
    return std::visit([this](const auto& held) { return hold(held); }, value);
  }

  MYSQL_BIND bind_field(const MYSQL_FIELD& field) {
    type_ = buffer_type_for(field.type);
    is_unsigned_ = (field.flags & UNSIGNED_FLAG) != 0;
    return {.length = &length_,
            .is_null = &is_null_,
            .buffer = &fixed_,
            .buffer_length = sizeof fixed_,
            .buffer_type = type_,
            .is_unsigned = is_unsigned_};
  }

  /// Stores the field of the row just fetched, which is at `index` of `statement`. False on a client error.
  bool read(MYSQL_STMT* statement, unsigned index, Scope& scope, MysqlValue& value) const {
    if (is_null_ != 0) {
      value = std::monostate{};
      return true;
    }
    switch (type_) {
      case MYSQL_TYPE_LONGLONG:
        // Unsigned 5 becomes the `int64_t` 5, while 18446744073709551615 has the bits of -1 and
        // becomes a `uint64_t`. Readers meet the second type only for numbers that do not fit the
        // first.
        if (is_unsigned_ && fixed_.integer < 0) {
          value = static_cast<uint64_t>(fixed_.integer);
        } else {
          value = fixed_.integer;
        }
        return true;
      case MYSQL_TYPE_FLOAT: value = fixed_.float4; return true;
      case MYSQL_TYPE_DOUBLE: value = fixed_.float8; return true;
      case MYSQL_TYPE_DATETIME: value = as_date(fixed_.time); return true;
      case MYSQL_TYPE_TIME: value = as_time(fixed_.time); return true;
      default: return read_bytes(statement, index, scope, value);
    }
  }

 private:
  // Reduces the field types to the few buffers that `read` knows, and the client converts to them.
  // What is not listed, a DECIMAL among others, comes as bytes. A new buffer type here needs a
  // case in `read` too.
  static enum_field_types buffer_type_for(enum_field_types field_type) {
    switch (field_type) {
      case MYSQL_TYPE_TINY:
      case MYSQL_TYPE_SHORT:
      case MYSQL_TYPE_INT24:
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_YEAR: return MYSQL_TYPE_LONGLONG;
      case MYSQL_TYPE_DATE:
      case MYSQL_TYPE_DATETIME:
      case MYSQL_TYPE_TIMESTAMP: return MYSQL_TYPE_DATETIME;
      case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_DOUBLE:
      case MYSQL_TYPE_TIME: return field_type;
      default: return MYSQL_TYPE_BLOB;
    }
  }

  static MysqlDate as_date(const MYSQL_TIME& at) {
    return MysqlDate(at.year, at.month, at.day, at.hour, at.minute, at.second, at.second_part);
  }
  // The client has folded the days into the hours.
  static MysqlTime as_time(const MYSQL_TIME& time) {
    // 50:30:00 arrives with `hour` 50 and becomes 2 days, 2 hours and 30 minutes.
    return MysqlTime(time.neg != 0, time.hour / 24, time.hour % 24, time.minute, time.second,
                     time.second_part);
  }

  bool read_bytes(MYSQL_STMT* statement, unsigned index, Scope& scope, MysqlValue& value) const {
    // One more, for the zero that the client may put behind a text.
    char* bytes = scope.allocate_array<char>(length_ + 1).data();
    value = std::string_view(bytes, length_);
    if (length_ <= sizeof fixed_) {
      std::memcpy(bytes, fixed_.bytes, length_);
      return true;
    }
    // The slot took only the first 256 bytes, though `length_` is the full length. The value is
    // fetched again from offset 0, which must happen before the statement moves to the next row.
    MYSQL_BIND whole{.buffer = bytes, .buffer_length = length_ + 1, .buffer_type = MYSQL_TYPE_BLOB};
    return mysql_stmt_fetch_column(statement, &whole, index, 0) == 0;
  }

  MYSQL_BIND hold(std::monostate) { return {.buffer_type = MYSQL_TYPE_NULL}; }
  MYSQL_BIND hold(std::string_view bytes) {
    length_ = bytes.size();
    return {.length = &length_,
            .buffer = const_cast<char*>(bytes.data()),
            .buffer_length = length_,
            .buffer_type = MYSQL_TYPE_VAR_STRING};
  }
  MYSQL_BIND hold(int64_t number) {
    return {.buffer = &(fixed_.integer = number), .buffer_type = MYSQL_TYPE_LONGLONG};
  }
  MYSQL_BIND hold(uint64_t number) {
    MYSQL_BIND bind = hold(static_cast<int64_t>(number));
    bind.is_unsigned = 1;
    return bind;
  }
  MYSQL_BIND hold(float number) {
    return {.buffer = &(fixed_.float4 = number), .buffer_type = MYSQL_TYPE_FLOAT};
  }
  MYSQL_BIND hold(double number) {
    return {.buffer = &(fixed_.float8 = number), .buffer_type = MYSQL_TYPE_DOUBLE};
  }
  MYSQL_BIND hold(const MysqlDate& at) {
    fixed_.time = {.year = at.year,
                   .month = at.month,
                   .day = at.day,
                   .hour = at.hour,
                   .minute = at.minute,
                   .second = at.second,
                   .second_part = at.microsecond,
                   .time_type = MYSQL_TIMESTAMP_DATETIME};
    return {.buffer = &fixed_, .buffer_type = MYSQL_TYPE_DATETIME};
  }
  MYSQL_BIND hold(const MysqlTime& time) {
    fixed_.time = {.day = time.days,
                   .hour = time.hours,
                   .minute = time.minutes,
                   .second = time.seconds,
                   .second_part = time.microseconds,
                   .neg = time.negative,
                   .time_type = MYSQL_TIMESTAMP_TIME};
    return {.buffer = &fixed_, .buffer_type = MYSQL_TYPE_TIME};
  }

  union {
    char bytes[256];  // Longer ones are fetched a second time.
    int64_t integer;
    float float4;
    double float8;
    MYSQL_TIME time;
  } fixed_{};
  unsigned long length_ = 0;
  enum_field_types type_ = MYSQL_TYPE_NULL;
  my_bool is_null_ = 0;
  bool is_unsigned_ = false;
};

}  // namespace

Interruption::Interruption(std::function<bool()> give_up) : give_up_(std::move(give_up)) {
  current_interruption = this;
}

Interruption::~Interruption() { current_interruption = nullptr; }

/// Stands in for the client's own wait, and answers as `poll` does. Only a positive timeout is one.
int Interruption::wait_for_socket(int socket, char to_read, int timeout_ms) {
  pollfd watched{.fd = socket, .events = static_cast<short>(to_read != 0 ? POLLIN : POLLOUT)};
  // `waited` counts whole slices, so a timeout of 250 ms allows three of them, up to 300 ms. With
  // zero or less, only a ready socket, a failing `poll` or the `Interruption` ends the wait.
  for (int64_t waited = 0; timeout_ms <= 0 || waited < timeout_ms; waited += INTERRUPTION_PERIOD_MS) {
    const int ready = poll(&watched, 1, INTERRUPTION_PERIOD_MS);
    // A signal is no failure: it counts as a full slice, and `give_up_` is asked as usual.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return ready;
    if (current_interruption != nullptr && current_interruption->give_up_()) {
      // The client sees a mere timeout, and this flag lets `last_error` tell the two apart. It is
      // not cleared, so later failures under the same `Interruption` count as cancelled too.
      current_interruption->gave_up_ = true;
      break;
    }
  }
  errno = ETIMEDOUT;
  return 0;
}

/// A prepared statement, and the slots that its rows pass through.
struct Connection::Statement {
  explicit Statement(MYSQL* mysql) : handle(mysql_stmt_init(mysql)) {
    if (handle == nullptr) throw std::bad_alloc();
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { mysql_stmt_close(handle); }

  MYSQL_STMT* const handle;
  std::vector<Slot> fields;
  // True until `execute` has a result set, so that after a statement without one `fetch` yields an
  // empty batch.
  bool at_end = true;
};

Connection::Connection() : mysql_(mysql_init(nullptr)) {
  if (mysql_ == nullptr) throw std::bad_alloc();
}

// The statement goes second: closing it on a live connection would read all its rows first.
Connection::~Connection() { mysql_close(mysql_); }

// The order matters. A cancellation comes first, as the client's text would only tell of the
// broken wait; then the statement's error, which the client keeps apart from the connection's.
Failure Connection::last_error() const {
  if (current_interruption != nullptr && current_interruption->gave_up_) return cancelled();
  if (MYSQL_STMT* handle = statement_ ? statement_->handle : nullptr;
      handle && mysql_stmt_errno(handle) != 0) {
    return fail("ERROR {} ({}): {}", mysql_stmt_errno(handle), mysql_stmt_sqlstate(handle),
                mysql_stmt_error(handle));
  }
  return fail("ERROR {} ({}): {}", mysql_errno(mysql_), mysql_sqlstate(mysql_), mysql_error(mysql_));
}

Result<void> Connection::configure(const DatabaseUrl& url) {
  const auto set = [this](mysql_option option, const auto* value) -> Result<void> {
    if (mysql_optionsv(mysql_, option, value) != 0) return last_error();
    return {};
  };
  constexpr my_bool YES = 1;
  constexpr unsigned NEVER = 0;
  constexpr unsigned TCP = MYSQL_PROTOCOL_TCP;

  // Left to itself, the client takes a Unix socket for the host `localhost`, whatever the port.
  TRY(set(MYSQL_OPT_PROTOCOL, &TCP));
  TRY(set(MYSQL_OPT_CONNECT_TIMEOUT, &CONNECT_TIMEOUT_SECONDS));
  TRY(set(MYSQL_SET_CHARSET_NAME, "utf8mb4"));
  TRY(set(MYSQL_OPT_LOCAL_INFILE, &NEVER));
  TRY(set(MARIADB_OPT_RESTRICTED_AUTH, AUTHENTICATION_METHODS));
  TRY(set(MARIADB_OPT_IO_WAIT, reinterpret_cast<void*>(&Interruption::wait_for_socket)));
  if (url.compression) TRY(set(MYSQL_OPT_COMPRESS, &YES));
  if (url.uses_tls()) {
    TRY(set(MYSQL_OPT_SSL_ENFORCE, &YES));
    TRY(set(MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &YES));
    if (!url.ssl_ca.empty()) TRY(set(MYSQL_OPT_SSL_CA, url.ssl_ca.c_str()));
  }
  return {};
}

Result<std::unique_ptr<Connection>> Connection::open(const DatabaseUrl& url) {
  std::unique_ptr<Connection> connection(new Connection);
  TRY(connection->configure(url));
  if (mysql_real_connect(connection->mysql_, url.host.c_str(), url.user.c_str(), url.password.c_str(),
                         url.database.empty() ? nullptr : url.database.c_str(), url.port, nullptr,
                         0) == nullptr)
    return connection->last_error();
  // A TLS read waits inside OpenSSL, where no `Interruption` reaches, until the socket times out. The socket
  // must stay a blocking one: on any other, the client hangs in a long TLS write.
  if (url.uses_tls()) {
    constexpr timeval PERIOD{.tv_usec = INTERRUPTION_PERIOD_MS * 1000};
    setsockopt(mysql_get_socket(connection->mysql_), SOL_SOCKET, SO_RCVTIMEO, &PERIOD, sizeof PERIOD);
  }
  return connection;
}

bool Connection::is_alive() { return mysql_ping(mysql_) == 0; }

Result<void> Connection::run(std::string_view statement) {
  statement_.reset();
  if (mysql_real_query(mysql_, statement.data(), statement.size()) != 0) return last_error();
  // A statement without rows gives null here, which `mysql_free_result` accepts. Otherwise freeing
  // reads the remaining rows off the connection.
  mysql_free_result(mysql_use_result(mysql_));
  return {};
}

Result<void> Connection::execute(std::string_view query, std::span<const MysqlValue> params) {
  statement_ = std::make_unique<Statement>(mysql_);
  MYSQL_STMT* const handle = statement_->handle;
  if (mysql_stmt_prepare(handle, query.data(), query.size()) != 0) return last_error();
  // The client reads one bind for each parameter of the statement, and would run past the end of a
  // shorter array.
  if (const size_t wanted = mysql_stmt_param_count(handle); wanted != params.size())
    return fail("the statement takes {} parameters, but {} were given", wanted, params.size());

  // Created at full size, as the binds point into them. They may go on return, because executing
  // has by then sent the values.
  std::vector<Slot> param_slots(params.size());
  std::vector<MYSQL_BIND> binds;
  binds.reserve(params.size());
  for (size_t i = 0; i < params.size(); ++i) binds.push_back(param_slots[i].bind_param(params[i]));
  if (!binds.empty() && mysql_stmt_bind_param(handle, binds.data()) != 0) return last_error();
  if (mysql_stmt_execute(handle) != 0) return last_error();

  const unsigned field_count = mysql_stmt_field_count(handle);
  if (field_count == 0) return {};
  // Set before the result is bound: if binding fails, the rows are still unread and
  // `has_unread_rows` must say so.
  statement_->at_end = false;
  statement_->fields.resize(field_count);
  const MYSQL_FIELD* fields = mariadb_stmt_fetch_fields(handle);
  binds.clear();
  for (unsigned i = 0; i < field_count; ++i) binds.push_back(statement_->fields[i].bind_field(fields[i]));
  // The client copies the binds but not what they point to. `binds` may therefore be local, while
  // the slots live in the statement and keep their size from here on.
  if (mysql_stmt_bind_result(handle, binds.data()) != 0) return last_error();
  return {};
}

Result<void> Connection::fetch(size_t count, RowBatch& batch) {
  auto& [handle, fields, at_end] = *statement_;
  batch.rows = 0;
  batch.scope.reset();
  batch.columns.resize(fields.size());
  for (auto& column : batch.columns) column.clear();

  for (; batch.rows < count && !at_end; ++batch.rows) {
    const int status = mysql_stmt_fetch(handle);
    // Truncation is no failure: a value over 256 bytes reports it, and `read_bytes` fetches that
    // one again. An error ends the result too, so a further `fetch` reads nothing.
    at_end = status != 0 && status != MYSQL_DATA_TRUNCATED;
    // Only a fetch past the last row finds the end. Four rows read two at a time give batches of
    // 2, 2 and 0.
    if (status == MYSQL_NO_DATA) break;
    if (at_end) return last_error();
    // `rows` is raised after the whole row has been read, so after an error some columns may hold
    // one value more.
    for (unsigned i = 0; i < fields.size(); ++i)
      if (!fields[i].read(handle, i, batch.scope, batch.columns[i].emplace_back())) return last_error();
  }
  return {};
}

bool Connection::has_unread_rows() const {
  // A procedure can return several results, so another may follow even when this one is at its
  // end.
  return statement_ && (!statement_->at_end || mysql_more_results(mysql_) != 0);
}

}  // namespace engine::plan::remotescan
