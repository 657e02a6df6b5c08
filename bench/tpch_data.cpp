// tpch_data SCALE FOLDER writes customer.csv, orders.csv and lineitem.csv there: order-entry data with the
// shape and the distributions of TPC-H, though not its very rows. Scale 1 has about 6 million line items, and
// one scale always gives the same bytes.

#include <fmt/compile.h>
#include <fmt/os.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono;

// Writes three related tables from one stream of pseudo-random numbers. Customers come first, then
// the orders; an order writes its lines before its own row, because its status and total are
// gathered from them. All draws share one generator, so adding, dropping or moving a draw changes
// the values that follow it. Addresses and comments are slices of a prose buffer that is filled
// once at the start.
constexpr sys_days FIRST_ORDER = 1992y / January / 1;
// Can itself be drawn. A line ships at most 121 days later and arrives at most 30 after that, so
// the last possible receipt is on 1998-12-31.
constexpr sys_days LAST_ORDER = 1998y / August / 2;
constexpr sys_days TODAY = 1995y / June / 17;

constexpr std::string_view SEGMENTS[] = {"AUTOMOBILE", "BUILDING", "FURNITURE", "MACHINERY", "HOUSEHOLD"};
constexpr std::string_view PRIORITIES[] = {"1-URGENT", "2-HIGH", "3-MEDIUM", "4-NOT SPECIFIED", "5-LOW"};
constexpr std::string_view INSTRUCTIONS[] = {"DELIVER IN PERSON", "COLLECT COD", "NONE", "TAKE BACK RETURN"};
constexpr std::string_view MODES[] = {"REG AIR", "AIR", "RAIL", "SHIP", "TRUCK", "MAIL", "FOB"};
/// So many that about one order's comment in a hundred has "special" and later "requests".
constexpr std::string_view WORDS[] = {
    "special", "requests", "packages", "accounts", "deposits", "invoices", "pallets", "crates",
    "pending", "regular",  "express",  "final",    "late",     "unusual",  "fragile", "sealed",
    "arrive",  "wait",     "ship",     "return",   "settle",   "quickly",  "safely",  "carefully",
    "above",   "among",    "after",    "beside",   "the",      "against",  "every",   "seldom"};

/// SplitMix64. The standard distributions may differ from one library to the next.
class Random {
 public:
  // Both ends can occur, and least must not exceed most: between(30, 90) takes the remainder by 61
  // and adds 30.
  int64_t between(int64_t least, int64_t most) {
    uint64_t bits = state_ += 0x9e3779b97f4a7c15;
    bits = (bits ^ bits >> 30) * 0xbf58476d1ce4e5b9;
    bits = (bits ^ bits >> 27) * 0x94d049bb133111eb;
    return least + static_cast<int64_t>((bits ^ bits >> 31) % static_cast<uint64_t>(most - least + 1));
  }
  std::string_view one_of(std::span<const std::string_view> choices) {
    return choices[between(0, std::ssize(choices) - 1)];
  }

 private:
  uint64_t state_ = 1;
};

// A type of its own, so that append picks the overload that writes a decimal point.
struct Cents {
  int64_t count;
};

/// A CSV file of values that need no quotes.
class Table {
 public:
  explicit Table(const std::string& path) : file_(fmt::output_file(path, fmt::buffer_size = 1 << 20)) {}

  // Each value is followed by a comma and the last comma is cut off, so a row needs at least one
  // value.
  void row(const auto&... values) {
    line_.clear();
    ((append(values), line_.push_back(',')), ...);
    file_.print("{}\n", std::string_view(line_.data(), line_.size() - 1));
  }
  // Called before destruction, so that a failure of the last write reaches main as an exception.
  void close() { file_.close(); }

 private:
  void append(std::string_view text) { line_.append(text); }
  void append(int64_t number) { fmt::format_to(fmt::appender(line_), FMT_COMPILE("{}"), number); }
  void append(Cents money) {
    // The sign is written separately, since -5 / 100 is 0 and would lose it: -5 gives -0.05.
    const int64_t size = std::abs(money.count);
    fmt::format_to(fmt::appender(line_), FMT_COMPILE("{}{}.{}{}"), money.count < 0 ? "-" : "", size / 100,
                   size / 10 % 10, size % 10);
  }
  void append(year_month_day date) {
    fmt::format_to(fmt::appender(line_), FMT_COMPILE("{}-{:02}-{:02}"), int{date.year()},
                   unsigned{date.month()}, unsigned{date.day()});
  }

  fmt::ostream file_;
  fmt::memory_buffer line_;
};

class Generator {
 public:
  Generator(double scale, const std::string& folder)
      : customers_(static_cast<int64_t>(150'000 * scale)),
        customer_(folder + "/customer.csv"),
        orders_(folder + "/orders.csv"),
        lineitem_(folder + "/lineitem.csv") {
    while (prose_.size() < 1 << 22) (prose_ += random_.one_of(WORDS)) += ' ';
  }

  // Order keys have gaps: i = 7 gives key 8, and i = 8 gives key 33.
  void run() {
    for (int64_t key = 1; key <= customers_; ++key) write_customer(key);
    // Of every 32 order keys the first 8 are used.
    for (int64_t i = 0; i < 10 * customers_; ++i) write_order(i / 8 * 32 + i % 8 + 1);
    for (Table* table : {&customer_, &orders_, &lineitem_}) table->close();
  }

 private:
  struct OrderTotals {
    int64_t cents = 0;
    bool any_open = false;
    bool any_shipped = false;
  };

  std::string_view text(int64_t shortest, int64_t longest) {
    // Leaves room for the longest slice, so none is cut short at the end. The view stays valid
    // because the prose no longer changes.
    const int64_t start = random_.between(0, std::ssize(prose_) - longest);
    return std::string_view(prose_).substr(start, random_.between(shortest, longest));
  }

  // C++ leaves the order in which arguments are evaluated open. The draws are therefore made in
  // separate statements, and only one, for the comment, remains inside the call to row.
  void write_customer(int64_t key) {
    const int64_t nation = random_.between(0, 24);
    const std::string_view address = text(10, 40);
    const int64_t phone = random_.between(1'000'000'000, 9'999'999'999);
    const Cents balance{random_.between(-99'999, 999'999)};
    const std::string_view segment = random_.one_of(SEGMENTS);
    customer_.row(key, fmt::format("Customer#{:09}", key), address, nation,
                  fmt::format("{}-{}", nation + 10, phone), balance, segment, text(29, 116));
  }

  void write_order(int64_t key) {
    // Every third customer has no orders.
    int64_t customer = 0;
    while (customer % 3 == 0) customer = random_.between(1, customers_);
    const sys_days placed = FIRST_ORDER + days(random_.between(0, (LAST_ORDER - FIRST_ORDER).count()));

    OrderTotals totals;
    for (int64_t line = 1, lines = random_.between(1, 7); line <= lines; ++line)
      write_line(key, line, placed, totals);

    // An order has at least one line, so at least one flag is set; P means that both are.
    const std::string_view status = !totals.any_open ? "F" : totals.any_shipped ? "P" : "O";
    const std::string_view priority = random_.one_of(PRIORITIES);
    const std::string clerk = fmt::format("Clerk#{:09}", random_.between(1, 1000));
    orders_.row(key, customer, status, Cents{totals.cents}, placed, priority, clerk, 0, text(19, 78));
  }

  void write_line(int64_t order, int64_t line, sys_days placed, OrderTotals& totals) {
    const int64_t part = random_.between(1, customers_ * 4 / 3);
    const int64_t supplier = random_.between(1, customers_ / 15);
    const int64_t quantity = random_.between(1, 50);
    // The unit price depends on the part alone. Part 12345 costs 90,000 + 1234 + 34,500 = 125,734
    // cents, and two of them 2514.68.
    const int64_t price = quantity * (90'000 + part / 10 % 20'001 + 100 * (part % 1000));
    const int64_t discount = random_.between(0, 10);
    const int64_t tax = random_.between(0, 8);
    const sys_days shipped = placed + days(random_.between(1, 121));
    const sys_days promised = placed + days(random_.between(30, 90));
    const sys_days received = shipped + days(random_.between(1, 30));
    const std::string_view returned = received > TODAY ? "N" : random_.between(0, 1) == 0 ? "R" : "A";
    const std::string_view instructions = random_.one_of(INSTRUCTIONS);
    const std::string_view mode = random_.one_of(MODES);
    lineitem_.row(order, part, supplier, line, Cents{100 * quantity}, Cents{price}, Cents{discount},
                  Cents{tax}, returned, shipped > TODAY ? "O" : "F", shipped, promised, received,
                  instructions, mode, text(10, 43));

    // Discount and tax are whole percents, and each line is rounded down by itself: 251,468 cents
    // with 10 off and 8 on top add 244,426.
    totals.cents += price * (100 - discount) * (100 + tax) / 10'000;
    (shipped > TODAY ? totals.any_open : totals.any_shipped) = true;
  }

  int64_t customers_;
  Random random_;
  std::string prose_;
  Table customer_;
  Table orders_;
  Table lineitem_;
};

}  // namespace

int main(int argc, char** argv) try {
  const double scale = argc == 3 ? std::stod(argv[1]) : 0;
  // Written as a negation so that NaN is refused too. A wrong number of arguments gives 0 and ends
  // here as well, before argv[2] is used. The least scale still makes 150 customers and 10
  // suppliers.
  if (!(scale >= 0.001 && scale <= 300)) {
    fmt::print(stderr, "usage: tpch_data SCALE FOLDER, with a SCALE from 0.001 to 300\n");
    return 2;
  }
  Generator(scale, argv[2]).run();
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "tpch_data: %s\n", error.what());
  return 1;
}
