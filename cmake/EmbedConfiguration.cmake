# Writes the C++ file that compiles a release's configuration into the launcher: the text of CONFIG (the
# "Name = value" lines of launcher.conf, its env:NAME values already replaced by the release script) as a
# byte array behind CompiledInConfiguration(). Without CONFIG the text is empty: a development build, which
# reads launcher.conf beside the program.
#
#   cmake -DOUTPUT=<file.cpp> [-DCONFIG=<file>] -P EmbedConfiguration.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT OUTPUT)
    message(FATAL_ERROR "EmbedConfiguration.cmake: OUTPUT must be set")
endif()

set(Bytes "")
if(CONFIG)
    # The bytes only, never the text: the keys must not show in a log of the build.
    file(READ "${CONFIG}" Hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " Bytes "${Hex}")
    string(REPEAT "0x[0-9a-f][0-9a-f], " 20 Row)
    string(REGEX REPLACE "(${Row})" "\\1\n    " Bytes "${Bytes}")
    string(STRIP "${Bytes}" Bytes)
endif()

set(Text "// Generated at build time by cmake/EmbedConfiguration.cmake; do not edit.
#include \"core/LauncherSettings.h\"

namespace {
const unsigned char Configuration[] = {
    ${Bytes} 0};
} // namespace

std::string_view CompiledInConfiguration() {
    return {reinterpret_cast<const char*>(Configuration), sizeof(Configuration) - 1};
}
")
# Written only when it changed, so an unchanged configuration compiles nothing again.
file(WRITE "${OUTPUT}.tmp" "${Text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
