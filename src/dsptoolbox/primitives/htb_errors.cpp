/*
 * Translates result codes to their names and back through one constant table, generated from the
 * same macro list as the enumeration. Code to name is a direct index, while name to code is a
 * linear search that ignores case.
 */
#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdio>
#include <strings.h>

namespace halvotoolbox {

namespace {

// The name is a string literal made from the macro argument, so it lives as long as the program
// and can be returned without copying.
struct ErrName {
    const char* name;
    int value;
};

// errCodeToString uses the code itself as the index, so entry i must hold value i. For example,
// XCORR_INVALID_INPUT is the sixth entry and has value 5.
constexpr ErrName errNames[] = {
#define HTB_ERR_NAME(name, value) {#name, value},
    HTB_ERR_CODES(HTB_ERR_NAME)
#undef HTB_ERR_NAME
};

// Stops the build when a code is added to the list without raising the count, which would
// otherwise leave the range check and the table out of step. It compares only the number of
// entries, not their order.
static_assert(sizeof(errNames) / sizeof(errNames[0]) == HTB_ERR_CODE_COUNT);

} // namespace

const char* errCodeToString(int code)
{
    // The unsigned cast folds both range checks into one: -1 turns into a huge value and fails the
    // comparison just as 177 does.
    if (static_cast<unsigned>(code) < static_cast<unsigned>(HTB_ERR_CODE_COUNT))
        return errNames[code].name;
    // Per thread: worker threads report unknown codes at the same time.
    thread_local char buffer[64];
    std::snprintf(buffer, sizeof buffer, "ERR_CODE %d not defined", code);
    return buffer;
}

ERR_CODE errCodeFromString(const char* name)
{
    // A null name skips the search, since strcasecmp may not be given null. "xcorr_invalid_input"
    // matches the entry with value 5, whereas a partial name matches nothing because whole strings
    // are compared.
    if (name != nullptr)
        for (const ErrName& e : errNames)
            if (strcasecmp(e.name, name) == 0)
                return static_cast<ERR_CODE>(e.value);
    // The count is one past the last code, so it cannot be confused with a real result. Callers
    // must compare against it before using the value as a code, and errCodeToString reports it as
    // not defined.
    return static_cast<ERR_CODE>(HTB_ERR_CODE_COUNT);
}

} // namespace halvotoolbox
