# Writes the table of the launcher's built-in pictures: every PNG of IMAGES becomes a byte array named after
# its file in capitals ("default_skin.png" -> "DEFAULT_SKIN"), and OUTPUT the C++ file that defines them
# for core/BuiltInImages.cpp. Run at build time, so the repository keeps only the PNG files.
#
#   cmake -DOUTPUT=<file.cpp> "-DIMAGES=<a.png;b.png;...>" -P EmbedImages.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT OUTPUT OR NOT IMAGES)
    message(FATAL_ERROR "EmbedImages.cmake: OUTPUT and IMAGES must be set")
endif()

string(REPEAT "0x[0-9a-f][0-9a-f], " 20 Row) # bytes per line
set(Arrays "")
set(Table "")
set(Count 0)
foreach(Image IN LISTS IMAGES)
    get_filename_component(Stem "${Image}" NAME_WE)
    string(TOUPPER "${Stem}" Name)
    string(MAKE_C_IDENTIFIER "Image_${Stem}" Symbol)
    file(READ "${Image}" Hex HEX)
    string(LENGTH "${Hex}" HexLength)
    if(HexLength EQUAL 0)
        message(FATAL_ERROR "EmbedImages.cmake: ${Image} is empty")
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " Bytes "${Hex}")
    string(REGEX REPLACE "(${Row})" "\\1\n    " Bytes "${Bytes}")
    string(REPLACE ", \n" ",\n" Bytes "${Bytes}")
    string(STRIP "${Bytes}" Bytes)
    string(APPEND Arrays "\nconst std::uint8_t ${Symbol}[] = {\n    ${Bytes}\n};\n")
    string(APPEND Table "    {\"${Name}\", ${Symbol}, sizeof(${Symbol})},\n")
    math(EXPR Count "${Count} + 1")
endforeach()

set(Text "// Generated at build time by cmake/EmbedImages.cmake from resources/images; do not edit.
#include \"core/BuiltInImages.h\"

namespace {
${Arrays}
} // namespace

extern const TBuiltInImage BuiltInImageTable[] = {
${Table}};
extern const std::size_t BuiltInImageCount = ${Count};
")
file(WRITE "${OUTPUT}" "${Text}")
