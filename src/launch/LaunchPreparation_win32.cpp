/*
 * Supplies the Windows class-path separator as a reference that outlives the call.
 */
#include "launch/LaunchPreparation.h"

const std::string& JVMClassPathSeparator() {
    static const std::string Separator = ";";
    return Separator;
}
