#pragma once

#include <cstddef>

/// MySQL's collations by name, as plain functions over MariaDB's strings library. The registry is our own and
/// needs no server. Any thread may call any function.
namespace ctype_lib {

/// A collation. It never changes and lives as long as the process.
struct CHARSET_INFO;

/// Null if the name is unknown. Names are case-sensitive, except for the two alias prefixes: "utf8mb3_"
/// stands for "utf8_", and "utf8mb4_no_0900_" for "utf8mb4_da_0900_".
const CHARSET_INFO* get_collation_by_name(const char* name);

/// Every name but the aliases, followed by a null.
const char* const* get_all_collations();

/// Whether the collation is PAD SPACE, so that trailing spaces make no difference.
bool my_pads_with_space(const CHARSET_INFO* cs);

/// The most bytes that one character takes.
unsigned my_mbmaxlen(const CHARSET_INFO* cs);

/// Writes one space in the collation's encoding, at most `my_mbmaxlen` bytes, and returns its length.
size_t my_space(const CHARSET_INFO* cs, char* dst);

/// Negative, zero or positive as `a` sorts before, with or after `b`, under the collation's pad rule.
int my_strnncoll(const CHARSET_INFO* cs, const char* a, size_t a_length, const char* b, size_t b_length);

/// For `my_strnxfrm`: take the whole source.
inline constexpr unsigned ALL_CODEPOINTS = ~0U;
/// The most that a byte which belongs to no character adds to a key.
inline constexpr size_t BAD_BYTE_KEY_LENGTH = 4;

/// Writes the sort key of `src`, cut to `dst_length`, and returns its length. With `flags` 0 it is not
/// padded. The bytes between the key's end and `dst_length` may be overwritten.
size_t my_strnxfrm(const CHARSET_INFO* cs, char* dst, size_t dst_length, unsigned num_codepoints,
                   const char* src, size_t src_length, unsigned flags);

/// The room for the sort key of a column of `length` bytes, that is of `length / my_mbmaxlen` characters.
size_t my_strnxfrmlen(const CHARSET_INFO* cs, size_t length);

/// Zero if the whole text matches the pattern.
int my_wildcmp(const CHARSET_INFO* cs, const char* text, const char* text_end, const char* pattern,
               const char* pattern_end, int escape, int wild_one, int wild_many);

/// One more than the byte offset of the first match, or zero if there is none.
size_t my_strstr(const CHARSET_INFO* cs, const char* text, size_t text_length, const char* needle,
                 size_t needle_length);
/// The same, asking the library for `match_count` match records.
size_t my_strstr_nth(const CHARSET_INFO* cs, const char* text, size_t text_length, const char* needle,
                     size_t needle_length, unsigned match_count);

/// Change the case of a NUL-terminated text in place, and return its length.
size_t my_caseup_str(const CHARSET_INFO* cs, char* text);
size_t my_casedn_str(const CHARSET_INFO* cs, char* text);

/// Copy a text in another case, and return the length written. `dst_length` must be at least `src_length`
/// times the factor below.
size_t my_caseup(const CHARSET_INFO* cs, const char* src, size_t src_length, char* dst, size_t dst_length);
size_t my_casedn(const CHARSET_INFO* cs, const char* src, size_t src_length, char* dst, size_t dst_length);
unsigned char my_caseup_multiply(const CHARSET_INFO* cs);
unsigned char my_casedn_multiply(const CHARSET_INFO* cs);

}  // namespace ctype_lib
