/*
 * Finds collations by name, prepares each at its first lookup, and passes comparisons, sort keys,
 * searches and case changes to the library's function tables. While `init_compiled_charsets` runs,
 * the library hands over its collations through `add_compiled_collation`; the registry then pairs
 * them with the offered names, and `find` initialises one under a lock before giving it out.
 * Comparisons and keys of whole texts try the ASCII weights first and fall back on the library.
 * The C functions at the end are the allocation and registration hooks that the library links
 * against.
 */
#include "storage/quillet_sn/cshim/ctype_lib/ctype_lib.h"

#include <absl/container/flat_hash_map.h>
#include <absl/strings/match.h>
#include <absl/strings/str_cat.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include "storage/quillet_sn/cshim/ctype_lib/ascii_weights.h"
#include "storage/quillet_sn/cshim/ctype_lib/names.h"

// Last, and in this order: they define many macros.
// clang-format off
#include <my_global.h>
#include <m_ctype.h>
// clang-format on
#undef my_strnncoll
#undef my_caseup_str
#undef my_casedn_str

namespace ctype_lib {

struct CHARSET_INFO {
  // `Compiled` changes once, to `Ready` or `Broken`, and both are final: a failed initialisation
  // is not tried again.
  enum class State { Compiled, Ready, Broken };

  std::string name;
  charset_info_st* library = nullptr;
  std::atomic<State> state = State::Compiled;  ///< `ascii` and the library's tables may be read once `Ready`.
  bool pads_with_space = false;
  bool key_stops_at_bad_byte = false;  ///< The library's key does, though its comparison goes on.
  AsciiWeights ascii;
};

namespace {

const uchar* bytes(const char* text) { return reinterpret_cast<const uchar*>(text); }

size_t library_strnxfrm(const charset_info_st* cs, char* dst, size_t dst_length, unsigned num_codepoints,
                        const char* src, size_t src_length, unsigned flags) {
  return cs->coll->strnxfrm(cs, reinterpret_cast<uchar*>(dst), dst_length, num_codepoints, bytes(src),
                            src_length, flags);
}

/// The key of a text that may be ill-formed. A bad byte equals only itself and sorts after every character,
/// as it does in the library's comparison.
size_t key_past_bad_bytes(const charset_info_st* cs, char* dst, size_t dst_length, std::string_view text) {
  size_t written = 0;
  while (!text.empty() && written < dst_length) {
    int is_ill_formed = 0;
    // The character limit is the byte count, which no text exceeds, so `good` is the length in
    // bytes of the whole well-formed start.
    const size_t good =
        my_well_formed_length(cs, text.data(), text.data() + text.size(), text.size(), &is_ill_formed);
    written +=
        library_strnxfrm(cs, dst + written, dst_length - written, ALL_CODEPOINTS, text.data(), good, 0);
    if (good == text.size()) break;
    // The text 61 80 62 thus gives the key of "a", then FF FF FF 80, then the key of "b". The bad
    // byte comes last so that two different ones get different keys.
    const char weight[BAD_BYTE_KEY_LENGTH] = {'\xff', '\xff', '\xff', text[good]};
    written += std::string_view(weight, sizeof weight).copy(dst + written, dst_length - written);
    text.remove_prefix(good + 1);
  }
  return written;
}

void dummy_reporter(enum loglevel, const char*, ...) {}

// Memory from this loader is plain `malloc` memory, and tables built with it stay for the life of
// the process. Messages are dropped, so a failure shows only in what an init function returns.
void init_charset_loader(MY_CHARSET_LOADER* loader) {
  *loader = {.once_alloc = std::malloc,
             .malloc = std::malloc,
             .realloc = std::realloc,
             .free = std::free,
             .reporter = dummy_reporter,
             .add_collation = [](charset_info_st*) { return 0; }};
}

/// Every collation that the library has announced, by the library's name for it.
absl::flat_hash_map<std::string, charset_info_st*>& compiled_collations() {
  static auto& collations = *new absl::flat_hash_map<std::string, charset_info_st*>;
  return collations;
}

extern "C" my_bool init_compiled_charsets(myf flags);

/// The names never change once it is built. A collation's tables are made at its first lookup, since all of
/// them together would cost the server tens of megabytes.
class Registry {
 public:
  /// Never destroyed: threads may still compare text while the process exits.
  static Registry& instance() {
    static Registry& registry = *new Registry;
    return registry;
  }

  const CHARSET_INFO* find(absl::string_view name) {
    // Needs no lock, since the map is complete before `instance` first returns.
    const auto found = coll_name_map_.find(name);
    if (found == coll_name_map_.end()) return nullptr;
    CHARSET_INFO& cs = *found->second;
    if (cs.state == CHARSET_INFO::State::Compiled) {
      const std::lock_guard lock(init_mutex_);
      // Checked again because another thread may have finished the work while this one waited. The
      // state is stored after `initialise` returns, so a thread that reads `Ready` also sees the
      // finished tables.
      if (cs.state == CHARSET_INFO::State::Compiled) cs.state = initialise(cs);
    }
    // A broken collation looks like an unknown name to the caller, though `names` still lists it.
    return cs.state == CHARSET_INFO::State::Ready ? &cs : nullptr;
  }

  const char* const* names() const { return all_charsets_names_.data(); }

 private:
  Registry() {
    // Must precede the loop, which looks up what this call registers.
    init_compiled_charsets(0);
    for (CollationName& offered : collation_names()) {
      const auto compiled = compiled_collations().find(offered.library_name);
      if (compiled == compiled_collations().end()) continue;
      // The map's keys, its values and the name list all point into this element, so it must stay
      // where it is. A deque keeps its elements in place as it grows; a vector would move them.
      CHARSET_INFO& cs = all_charsets_.emplace_back();
      cs.name = std::move(offered.name);
      cs.library = compiled->second;
      coll_name_map_[cs.name] = &cs;
      all_charsets_names_.push_back(cs.name.c_str());
    }
    all_charsets_names_.push_back(nullptr);
  }

  // Runs under `init_mutex_`, at most once for each entry. The library's init functions come
  // first, because the flags and weights below are taken from the prepared collation.
  static CHARSET_INFO::State initialise(CHARSET_INFO& cs) {
    charset_info_st* library = cs.library;
    if ((library->state & MY_CS_READY) == 0) {
      MY_CHARSET_LOADER loader;
      init_charset_loader(&loader);
      for (const auto init : {library->cset->init, library->coll->init}) {
        // A null init function means that there is nothing to prepare; a true result means
        // failure.
        if (init != nullptr && init(library, &loader)) return CHARSET_INFO::State::Broken;
      }
      library->state |= MY_CS_READY | MY_CS_AVAILABLE;
    }
    cs.pads_with_space = (library->state & MY_CS_NOPAD) == 0;
    cs.key_stops_at_bad_byte = cs.name.starts_with("utf8") && library->uca == nullptr;

    // Only a language's tailoring can join three ASCII letters, which learning from pairs would miss.
    const bool tailored = library->tailoring != nullptr && library->tailoring[0] != '\0';
    // `AsciiWeights` looks at single bytes, so it cannot serve an encoding such as UTF-16, where
    // "a" takes two. A collation passed over here keeps an empty table and leaves its text to the
    // library.
    if (library->mbminlen == 1 && !tailored) {
      cs.ascii = AsciiWeights::learn([library](std::string_view text) {
        // `learn` accepts keys of at most 4 bytes, and 8 for a pair, so a key cut off at 64 still
        // fails its checks.
        char key[64];
        return std::string(
            key, library_strnxfrm(library, key, sizeof key, ALL_CODEPOINTS, text.data(), text.size(), 0));
      });
    }
    return CHARSET_INFO::State::Ready;
  }

  std::deque<CHARSET_INFO> all_charsets_;
  std::vector<const char*> all_charsets_names_;
  absl::flat_hash_map<absl::string_view, CHARSET_INFO*> coll_name_map_;
  std::mutex init_mutex_;  ///< One for all, because the library's collations share tables.
};

struct Alias {
  absl::string_view prefix, stands_for;
};
constexpr Alias ALIASES[] = {{"utf8mb3_", "utf8_"}, {"utf8mb4_no_0900_", "utf8mb4_da_0900_"}};

}  // namespace

const CHARSET_INFO* get_collation_by_name(const char* name) {
  Registry& registry = Registry::instance();
  // Real names win; an alias is tried only when this lookup gives nothing.
  if (const CHARSET_INFO* cs = registry.find(name)) return cs;
  for (const Alias& alias : ALIASES) {
    if (absl::StartsWithIgnoreCase(name, alias.prefix)) {
      // Just the prefix is replaced, and the rest must match exactly: "UTF8MB3_general_ci" is
      // looked up as "utf8_general_ci". The first alias that fits decides, even if its lookup
      // fails.
      return registry.find(absl::StrCat(alias.stands_for, name + alias.prefix.size()));
    }
  }
  return nullptr;
}

const char* const* get_all_collations() { return Registry::instance().names(); }

bool my_pads_with_space(const CHARSET_INFO* cs) { return cs->pads_with_space; }

unsigned my_mbmaxlen(const CHARSET_INFO* cs) { return cs->library->mbmaxlen; }

size_t my_space(const CHARSET_INFO* cs, char* dst) {
  auto* out = reinterpret_cast<uchar*>(dst);
  // The length depends on the encoding: one byte in UTF-8, two in UTF-16. `dst` needs room for
  // `my_mbmaxlen` bytes, the limit given here.
  return cs->library->cset->wc_mb(cs->library, ' ', out, out + my_mbmaxlen(cs));
}

int my_strnncoll(const CHARSET_INFO* cs, const char* a, size_t a_length, const char* b, size_t b_length) {
  // With padding, "a" and "a " compare as 0; without it, "a" sorts first.
  if (const auto order = cs->ascii.compare({a, a_length}, {b, b_length}, cs->pads_with_space)) return *order;
  return cs->library->coll->strnncollsp(cs->library, bytes(a), a_length, bytes(b), b_length);
}

size_t my_strnxfrm(const CHARSET_INFO* cs, char* dst, size_t dst_length, unsigned num_codepoints,
                   const char* src, size_t src_length, unsigned flags) {
  // A character takes at least one byte, so a limit no lower than `src_length` cannot cut the
  // text: 10 for 8 bytes qualifies, while 3 goes to the library, which counts characters.
  if (flags == 0 && num_codepoints >= src_length) {
    // On refusal part of `dst` may already be written; the calls below start again from its
    // beginning.
    if (const auto length = cs->ascii.write_key({src, src_length}, dst, dst_length)) return *length;
    if (cs->key_stops_at_bad_byte) return key_past_bad_bytes(cs->library, dst, dst_length, {src, src_length});
  }
  return library_strnxfrm(cs->library, dst, dst_length, num_codepoints, src, src_length, flags);
}

size_t my_strnxfrmlen(const CHARSET_INFO* cs, size_t length) {
  return cs->library->coll->strnxfrmlen(cs->library, length);
}

int my_wildcmp(const CHARSET_INFO* cs, const char* text, const char* text_end, const char* pattern,
               const char* pattern_end, int escape, int wild_one, int wild_many) {
  return cs->library->coll->wildcmp(cs->library, text, text_end, pattern, pattern_end, escape, wild_one,
                                    wild_many);
}

size_t my_strstr(const CHARSET_INFO* cs, const char* text, size_t text_length, const char* needle,
                 size_t needle_length) {
  return my_strstr_nth(cs, text, text_length, needle, needle_length, 1);
}

size_t my_strstr_nth(const CHARSET_INFO* cs, const char* text, size_t text_length, const char* needle,
                     size_t needle_length, unsigned match_count) {
  // The first record is the stretch before the match.
  std::vector<my_match_t> matches(std::max(match_count, 1U));
  const unsigned found = cs->library->coll->instr(cs->library, text, text_length, needle, needle_length,
                                                  matches.data(), matches.size());
  // The stretch before the match ends where the match begins: "abc" in "xxabc" has `end` 2 and
  // gives 3. `match_count` sizes the array but does not select a later match.
  return found == 0 ? 0 : size_t{matches[0].end} + 1;
}

size_t my_caseup_str(const CHARSET_INFO* cs, char* text) {
  return cs->library->cset->caseup_str(cs->library, text);
}

size_t my_casedn_str(const CHARSET_INFO* cs, char* text) {
  return cs->library->cset->casedn_str(cs->library, text);
}

size_t my_caseup(const CHARSET_INFO* cs, const char* src, size_t src_length, char* dst, size_t dst_length) {
  return cs->library->cset->caseup(cs->library, src, src_length, dst, dst_length);
}

size_t my_casedn(const CHARSET_INFO* cs, const char* src, size_t src_length, char* dst, size_t dst_length) {
  return cs->library->cset->casedn(cs->library, src, src_length, dst, dst_length);
}

unsigned char my_caseup_multiply(const CHARSET_INFO* cs) {
  return cs->library->cset->caseup_multiply(cs->library);
}

unsigned char my_casedn_multiply(const CHARSET_INFO* cs) {
  return cs->library->cset->casedn_multiply(cs->library);
}

}  // namespace ctype_lib

// What the strings library expects of the program around it.
extern "C" {

// Keeps the library's own object, not a copy, so initialising it later changes the library's
// collation itself. A second one of the same name replaces the first.
void add_compiled_collation(charset_info_st* cs) { ctype_lib::compiled_collations()[cs->coll_name.str] = cs; }
void add_compiled_extra_collation(charset_info_st* cs) { add_compiled_collation(cs); }
void my_charset_loader_init_mysys(MY_CHARSET_LOADER* loader) { ctype_lib::init_charset_loader(loader); }

void* my_once_alloc(size_t size, myf /*flags*/) { return std::calloc(1, size); }
// Zeroed whatever the flags ask, so a caller that requests cleared memory gets it. Blocks come
// from the C heap, as `my_realloc` and `my_free` require.
void* my_malloc(unsigned /*key*/, size_t size, myf /*flags*/) { return std::calloc(1, size); }
void* my_realloc(unsigned /*key*/, void* block, size_t size, myf /*flags*/) {
  return std::realloc(block, size);
}
void my_free(void* block) { std::free(block); }

}  // extern "C"
