/*
 * Builds the list that pairs MySQL collation names with the MariaDB names that serve them.
 * Constant lists hold the raw material: names spelled alike on both sides, orders shared by three
 * Unicode character sets, and languages of the 0900 family. collation_names() joins prefixes,
 * infixes and suffixes into a new vector on each call, so the caller owns the result and no
 * mutable state is shared. Entries follow the order of the lists and are not sorted by name.
 */
#include "storage/quillet_sn/cshim/ctype_lib/names.h"

#include <absl/strings/str_cat.h>

namespace ctype_lib {
namespace {

// clang-format off
constexpr const char* SAME_IN_BOTH[] = {
    "armscii8_bin", "armscii8_general_ci", "ascii_bin", "ascii_general_ci", "big5_bin", "big5_chinese_ci",
    "binary", "cp1250_bin", "cp1250_croatian_ci", "cp1250_czech_cs", "cp1250_general_ci", "cp1250_polish_ci",
    "cp1251_bin", "cp1251_bulgarian_ci", "cp1251_general_ci", "cp1251_general_cs", "cp1251_ukrainian_ci",
    "cp1256_bin", "cp1256_general_ci", "cp1257_bin", "cp1257_general_ci", "cp1257_lithuanian_ci", "cp850_bin",
    "cp850_general_ci", "cp852_bin", "cp852_general_ci", "cp866_bin", "cp866_general_ci", "cp932_bin",
    "cp932_japanese_ci", "dec8_bin", "dec8_swedish_ci", "eucjpms_bin", "eucjpms_japanese_ci", "euckr_bin",
    "euckr_korean_ci", "gb2312_bin", "gb2312_chinese_ci", "gbk_bin", "gbk_chinese_ci", "geostd8_bin",
    "geostd8_general_ci", "greek_bin", "greek_general_ci", "hebrew_bin", "hebrew_general_ci", "hp8_bin",
    "hp8_english_ci", "keybcs2_bin", "keybcs2_general_ci", "koi8r_bin", "koi8r_general_ci", "koi8u_bin",
    "koi8u_general_ci", "latin1_bin", "latin1_danish_ci", "latin1_general_ci", "latin1_general_cs",
    "latin1_german1_ci", "latin1_german2_ci", "latin1_spanish_ci", "latin1_swedish_ci", "latin2_bin",
    "latin2_croatian_ci", "latin2_czech_cs", "latin2_general_ci", "latin2_hungarian_ci", "latin5_bin",
    "latin5_turkish_ci", "latin7_bin", "latin7_estonian_cs", "latin7_general_ci", "latin7_general_cs",
    "macce_bin", "macce_general_ci", "macroman_bin", "macroman_general_ci", "sjis_bin", "sjis_japanese_ci",
    "swe7_bin", "swe7_swedish_ci", "tis620_bin", "ucs2_general_mysql500_ci", "ujis_bin", "ujis_japanese_ci"};

/// Each exists for ucs2, utf8 and utf8mb4.
constexpr const char* UNICODE_ORDERS[] = {
    "bin", "croatian_ci", "czech_ci", "danish_ci", "esperanto_ci", "estonian_ci", "general_ci", "german2_ci",
    "hungarian_ci", "icelandic_ci", "latvian_ci", "lithuanian_ci", "persian_ci", "polish_ci", "roman_ci",
    "romanian_ci", "sinhala_ci", "slovak_ci", "slovenian_ci", "spanish2_ci", "spanish_ci", "swedish_ci",
    "turkish_ci", "unicode_520_ci", "unicode_ci", "vietnamese_ci"};
// clang-format on

/// A language of the "0900" collations, and the infix of its order among MariaDB's "uca1400" ones.
struct Language {
  // Carries its own trailing underscore, as `order` does, so that the empty strings of the first
  // entry leave no doubled underscore in the joined name.
  const char* code;
  const char* order;
  // False leaves the language with its as_cs pair alone; entries that do not set it get an ai_ci
  // pair as well.
  bool has_ai_ci = true;
};

// Codes are distinct but orders are not: da_, nb_ and nn_ share danish_, so three MySQL names lead
// to utf8mb4_uca1400_danish_nopad_as_cs. A lookup from the library name back to the MySQL name is
// therefore ambiguous.
constexpr Language LANGUAGES[] = {{"", ""},
                                  {"cs_", "czech_"},
                                  {"da_", "danish_"},
                                  {"de_pb_", "german2_"},
                                  {"eo_", "esperanto_"},
                                  {"es_", "spanish_"},
                                  {"es_trad_", "spanish2_"},
                                  {"et_", "estonian_"},
                                  {"hr_", "croatian_"},
                                  {"hu_", "hungarian_"},
                                  {"is_", "icelandic_"},
                                  {"la_", "roman_"},
                                  {"lt_", "lithuanian_"},
                                  {"lv_", "latvian_"},
                                  {"pl_", "polish_"},
                                  {"ro_", "romanian_"},
                                  {"sk_", "slovak_"},
                                  {"sl_", "slovenian_"},
                                  {"sv_", "swedish_"},
                                  {"tr_", "turkish_"},
                                  {"vi_", "vietnamese_"},
                                  {"bs_", "croatian_", false},
                                  {"gl_", "spanish_", false},
                                  {"nb_", "danish_", false},
                                  {"nn_", "danish_", false},
                                  {"sr_latn_", "croatian_", false}};

}  // namespace

std::vector<CollationName> collation_names() {
  // These pairs come from none of the loops below: general_mysql500_ci is not among
  // UNICODE_ORDERS, and the loop over LANGUAGES forms neither a bin nor an as_ci name.
  std::vector<CollationName> names = {{"utf8_general_mysql500_ci", "utf8mb3_general_mysql500_ci"},
                                      {"utf8mb4_0900_bin", "utf8mb4_nopad_bin"},
                                      {"utf8mb4_0900_as_ci", "utf8mb4_uca1400_nopad_as_ci"}};
  for (const char* name : SAME_IN_BOTH) names.push_back({name, name});
  for (const char* order : UNICODE_ORDERS) {
    names.push_back({absl::StrCat("ucs2_", order), absl::StrCat("ucs2_", order)});
    // Here the prefix changes too: utf8_bin is served by utf8mb3_bin, whereas the ucs2 and utf8mb4
    // names stay as they are.
    names.push_back({absl::StrCat("utf8_", order), absl::StrCat("utf8mb3_", order)});
    names.push_back({absl::StrCat("utf8mb4_", order), absl::StrCat("utf8mb4_", order)});
  }
  for (const Language& language : LANGUAGES) {
    const auto add = [&](const char* strength) {
      // With as_cs, the entry for de_pb_ gives utf8mb4_de_pb_0900_as_cs and
      // utf8mb4_uca1400_german2_nopad_as_cs. The nopad variant is needed because the 0900
      // collations treat trailing spaces as significant.
      names.push_back({absl::StrCat("utf8mb4_", language.code, "0900_", strength),
                       absl::StrCat("utf8mb4_uca1400_", language.order, "nopad_", strength)});
    };
    add("as_cs");
    if (language.has_ai_ci) add("ai_ci");
  }
  return names;
}

}  // namespace ctype_lib
