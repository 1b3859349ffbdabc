/* The ICU entry points that SQLite's ICU extension (functions, collations and the FTS3 "icu"
 * tokenizer) calls. Holding their addresses makes the linker take the same ICU members into the
 * baseline that SQLite takes into stamp: all of ICU with shared libraries, only the referenced
 * members and what they need with static archives. Nothing calls them. */
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

typedef void (*EntryPoint)(void);

const volatile EntryPoint kIcuEntryPoints[] = {
    (EntryPoint)u_errorName,    (EntryPoint)u_foldCase,       (EntryPoint)u_isspace,
    (EntryPoint)u_strToLower,   (EntryPoint)u_strToUTF8,      (EntryPoint)u_strToUpper,
    (EntryPoint)ubrk_close,     (EntryPoint)ubrk_current,     (EntryPoint)ubrk_first,
    (EntryPoint)ubrk_next,      (EntryPoint)ubrk_open,        (EntryPoint)ucol_close,
    (EntryPoint)ucol_open,      (EntryPoint)ucol_setStrength, (EntryPoint)ucol_strcoll,
    (EntryPoint)uregex_close,   (EntryPoint)uregex_matches,   (EntryPoint)uregex_open,
    (EntryPoint)uregex_setText,
};
