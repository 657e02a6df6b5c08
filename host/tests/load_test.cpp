/*
 * Checks how tables are loaded from a folder that holds a JSON definition and a CSV file for each
 * table. A test writes the files below a temporary folder, loads them, and reads the rows back
 * through a handler in the order of a key. Bad input arrives as a BadInput exception, whose
 * message is compared without the folder's own path. The chunk size decides where the CSV file is
 * cut, so several tests repeat one file with different sizes.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>

#include "host/include/handler.h"
#include "host/include/table.h"
#include "host/src/load/loader.h"
#include "host/src/storage/catalogue.h"
#include "host/testing/kit.h"

namespace host::test {
namespace {

constexpr std::string_view ID_AND_TEXT = R"j({"columns": [{"name": "id", "type": "int"},
  {"name": "s", "type": "varchar(9)", "nullable": true, "collation": "utf8mb4_bin"}],
  "primary_key": ["id"], "indexes": [{"name": "by_s", "columns": ["s"], "unique": true}]})j";

// Gives each test an empty folder of its own with one database folder, `db`, in it.
class Load : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the Xs at the end of `folder` in place, so the member holds the real path
    // from here on.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    std::filesystem::create_directory(folder + "/db");
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Replaces what the file held before. The temporary stream closes at the end of the statement,
  // so the text is on disk before a load starts.
  void write(const char* file, std::string_view text) const { std::ofstream(folder + "/db/" + file) << text; }

  /// The rows of db/t in the order of a key.
  std::vector<Row> load(size_t chunk_size, uint32_t key = 0) const {
    // Throws if the folder holds no table, so a test must write a definition first.
    dict_table_t* stored = load_tables(folder, {.chunk_size = chunk_size}).at(0);
    THD thd;
    TABLE table(&thd, stored);
    // The table is dropped after the TABLE is opened and before its rows are read, so the reads
    // below count on the open TABLE to keep the data.
    drop_table(stored);
    // Every column is marked as read, because current_row gives whole rows whichever key is used.
    bitmap_set_all(table.read_set);
    set_record_buffer(&table, 200);
    table.file->ha_index_init(key, true);
    std::vector<Row> rows;
    // With null for both ends, the range is the whole index.
    for (int error = table.file->ha_read_range_first(nullptr, nullptr, false, true); error == 0;
         error = table.file->ha_read_range_next()) {
      rows.push_back(current_row(&table));
    }
    return rows;
  }

  // Messages start with the folder's path, which differs from run to run, so its length is cut off
  // and "/db/t.csv:4: ..." remains. Another kind of exception is not caught and fails the test.
  std::string failure(size_t chunk_size = 5) const {
    try {
      load(chunk_size);
    } catch (const BadInput& error) {
      return std::string(error.what()).substr(folder.size());
    }
    return "no failure";
  }

  std::string folder = testing::TempDir() + "/quillet-load-XXXXXX";
};

TEST_F(Load, ReadsQuotesNullsAndLineEndsWhereverTheFileIsCut) {
  EXPECT_TRUE(load_tables(folder).empty());
  write("t.json", ID_AND_TEXT);
  write("t.csv", "");
  EXPECT_TRUE(load(5).empty());

  // An unquoted \N is NULL, while a quoted one is those two characters. A doubled quote stands for
  // one quote, line breaks inside quotes are kept as they are, and the last row has no line end.
  const std::string csv = "3,\"a\n\"\"\n,\r\n\"\r\n1,\\N\r\n\"2\",\"\\N\"\n5,\"\"\n4,\" x\"\n7,\\N\n6,y";
  write("t.csv", csv);
  const std::vector<Row> rows{{"1", std::nullopt}, {"2", "\\N"}, {"3", "a\n\"\n,\r\n"}, {"4", " x"},
                              {"5", ""},           {"6", "y"},   {"7", std::nullopt}};
  // Trying each size from one byte to the whole file puts a cut inside every doubled quote, \r\n
  // and \N.
  for (size_t size = 1; size <= csv.size(); ++size) EXPECT_EQ(load(size), rows) << size;
}

TEST_F(Load, SortsMoreRowsThanOneThreadTakesAndFindsADuplicateBetweenShares) {
  constexpr int SHARE = 1 << 16;
  std::vector<int> ids(SHARE + 500);
  std::iota(ids.begin(), ids.end(), 0);
  // The fixed seed gives the same order, and so the same cuts, on every run.
  std::ranges::shuffle(ids, std::mt19937(1));
  std::string csv;
  for (const int id : ids) csv += std::to_string(id) + '\n';
  write("t.json", R"({"columns": [{"name": "id", "type": "int"}], "primary_key": ["id"]})");
  write("t.csv", csv);
  const std::vector<Row> rows = load(50'000);
  ASSERT_EQ(rows.size(), ids.size());
  for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i][0], std::to_string(i));

  write("t.csv", csv + std::to_string(SHARE - 1));
  EXPECT_EQ(failure(50'000), "/db/t.csv:66037: duplicate entry for key 'PRIMARY'");
}

// A row is named by the line on which it starts, even if it runs over several lines or its quote
// swallows the rest of the file. Of two rows with the same key, the later one is blamed.
TEST_F(Load, ABadRowNamesItsFileLineAndCause) {
  write("t.json", ID_AND_TEXT);
  EXPECT_EQ(failure(), "/db/t.csv: No such file or directory");
  const std::pair<const char*, const char*> cases[] = {
      {"2", "expected 2 values, found 1"},
      {"2,a,b", "expected 2 values, found 3"},
      {"\\N,a", "column 'id' cannot be NULL"},
      {",a", "'' is not valid for column 'id'"},
      {"2147483648,a", "'2147483648' is out of range for column 'id'"},
      {"2,\"01234\n6789\"", "'01234\\n6789' is too long for column 's'"},
      {"2,a\"b", "a quote inside a value that does not start with one"},
      {"2,\"a\"b", "text after a closing quote"},
      {"2,\"a", "a quoted value never ends"},
      {"1,b", "duplicate entry for key 'PRIMARY'"},
      {"Id,s", "'Id' is not valid for column 'id'"},
      {"2,\"x\ny\"", "duplicate entry for key 'by_s'"},
  };
  for (const auto& [row, cause] : cases) {
    write("t.csv", std::string("1,\"x\ny\"\n9,z\n") + row + "\n8,w\n");
    // Three bytes cut the file within its rows, while 1000 hold it whole.
    for (const size_t chunk_size : {3, 1000})
      EXPECT_EQ(failure(chunk_size), std::string("/db/t.csv:4: ") + cause);
  }
}

// The hint appears if the first row repeats the column names, in any case and even with a name too
// many. "x,y" is just a bad row.
TEST_F(Load, AHeaderLineIsToldApartFromABadFirstRow) {
  write("t.json", ID_AND_TEXT);
  write("t.csv", "id,s\n1,a\n");
  EXPECT_EQ(failure(),
            "/db/t.csv:1: 'id' is not valid for column 'id' (a table's CSV file has no header line)");
  write("t.csv", "ID,S,T\n1,a\n");
  EXPECT_EQ(failure(), "/db/t.csv:1: expected 2 values, found 3 (a table's CSV file has no header line)");
  write("t.csv", "x,y\n1,a\n");
  EXPECT_EQ(failure(), "/db/t.csv:1: 'x' is not valid for column 'id'");
}

TEST_F(Load, AFolderWithoutTablesIsExplained) {
  namespace fs = std::filesystem;
  const std::string no_table = "no table in " + folder + "/x: ";
  // A name that ends in a slash is made as a folder, the others as empty files.
  const struct {
    std::vector<const char*> files;
    std::string explanation;
  } cases[] = {
      {{}, "it is empty"},
      {{"notes.txt", "db/"}, "it holds db/, notes.txt, but no DB/TABLE.json or DB/TABLE.csv"},
      {{"t.json", "t.csv", "u.csv", "v.csv", "db/"},
       "it holds t.csv, t.json, u.csv and 1 more directly, but each table's files belong in a folder named "
       "after its database, as DB/TABLE.json and DB/TABLE.csv"},
      {{"tables/db/t.json"},
       "its tables lie one level deeper; name the folder that holds their databases, as --tables=" + folder +
           "/x/tables"},
  };
  for (const auto& [files, explanation] : cases) {
    fs::remove_all(folder + "/x");
    fs::create_directory(folder + "/x");
    for (const std::string file : files) {
      // The parent of "db/" is "db" itself, so this line makes the folder for such a name, and the
      // next one skips it.
      fs::create_directories(fs::path(folder + "/x/" + file).parent_path());
      if (!file.ends_with('/')) std::ofstream(folder + "/x/" + file) << "";
    }
    EXPECT_TRUE(load_tables(folder + "/x").empty());
    EXPECT_EQ(explain_no_tables(folder + "/x"), no_table + explanation);
  }
}

TEST_F(Load, ABadDefinitionNamesItsFileLineAndCause) {
  // The rows file exists, so a failure can only come from the definition.
  write("t.csv", "");
  const struct {
    std::string_view good;
    const char* bad;
    const char* message;
  } cases[] = {
      {"true,", "true,,", "2: Missing a name for object member."},
      {"\"nullable\"", "\"nulable\"", "2: unknown key \"nulable\""},
      {"true,", "1,", "2: expected true or false for \"nullable\""},
      {", \"type\": \"int\"", "", "1: \"type\" is missing"},
      {"varchar(9)", "varchar(9", "2: unknown type 'varchar(9'"},
      {"varchar(9)", "decimal(5,6)", "2: type 'decimal(5,6)' needs a size from 0 to 5"},
      {"varchar(9)", "varchar(800)", "3: key 'by_s' is longer than 3072 bytes"},
      {"varchar(9)", "text", "3: key 'by_s' needs a prefix length, as in \"s(20)\""},
      {"utf8mb4_bin", "klingon", "2: unknown collation 'klingon'"},
      {"\"s\"", "\"ID\"", "2: column 'ID' is defined twice"},
      {"[\"id\"]", "[\"di\"]", "3: key column 'di' does not exist"},
      {"[\"id\"]", "[\"s\"]", "3: key 'PRIMARY' cannot hold 's', which is nullable"},
      {"by_s", "Primary", "3: the key name 'Primary' is taken"},
  };
  for (const auto& c : cases) {
    write("t.json", std::string(ID_AND_TEXT).replace(ID_AND_TEXT.find(c.good), c.good.size(), c.bad));
    // Only the start is compared, so a message may go on after the part given here.
    EXPECT_THAT(failure(), testing::StartsWith(std::string("/db/t.json:") + c.message));
  }
}

}  // namespace
}  // namespace host::test
