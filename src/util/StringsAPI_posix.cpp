/*
 * Makes the slash the local path delimiter on POSIX systems.
 */
#include "util/StringsAPI.h"

char LocalPathDelimiter() {
    return '/';
}
