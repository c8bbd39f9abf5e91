# Reads the #include lines of every file under SOURCE_DIR/src and fails when one reaches a layer above its
# own, climbs out of its folder with "..", or lives in a folder that has no place in the order:
#
#   util < transport < integrity < download < launch, monitoring, skins < core < ui
#
# launch, monitoring and skins stand side by side and do not include one another. The include roots of the
# libraries refuse most upward includes at compile time already; this also catches those of headers that
# no compiled file of the layer happens to include.
#
#   cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "CheckLayers.cmake: SOURCE_DIR is not set")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# What each folder may include besides itself.
set(Below_util "")
set(Below_transport util)
set(Below_integrity util transport)
set(Below_download util transport integrity)
set(Below_launch util transport integrity download)
set(Below_monitoring util transport integrity download)
set(Below_skins util transport integrity download)
set(Below_core util transport integrity download launch monitoring skins)
set(Below_ui util transport integrity download launch monitoring skins core)
set(Layers util transport integrity download launch monitoring skins core ui)

file(GLOB_RECURSE Files LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR}/src
     ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.cpp)
list(SORT Files)
if(NOT Files)
    message(FATAL_ERROR "CheckLayers.cmake: no sources under ${SOURCE_DIR}/src")
endif()
set(Faults "")
foreach(File IN LISTS Files)
    string(REGEX MATCH "^[^/]+" Layer "${File}")
    if(NOT Layer IN_LIST Layers OR File STREQUAL Layer)
        list(APPEND Faults "src/${File}: the folder \"${Layer}\" has no place in the order of layers")
        continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/src/${File} Lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(Line IN LISTS Lines)
        if(NOT Line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
            continue()
        endif()
        set(Included "${CMAKE_MATCH_1}")
        if(Included MATCHES "(^|/)\\.\\.(/|$)")
            list(APPEND Faults "src/${File}: #include \"${Included}\" climbs out of its folder")
            continue()
        endif()
        if(NOT Included MATCHES "^([^/]+)/")
            continue() # a standard, system or third-party header, or a file beside this one
        endif()
        set(Target "${CMAKE_MATCH_1}")
        if(NOT Target IN_LIST Layers OR Target STREQUAL Layer OR Target IN_LIST Below_${Layer})
            continue()
        endif()
        list(APPEND Faults "src/${File}: #include \"${Included}\" reaches from ${Layer} up to ${Target}")
    endforeach()
endforeach()

list(LENGTH Files Count)
if(Faults)
    foreach(Fault IN LISTS Faults)
        message(NOTICE "${Fault}")
    endforeach()
    list(LENGTH Faults FaultCount)
    message(FATAL_ERROR "The layers do not run one way: ${FaultCount} faults above")
endif()
message(STATUS "${Count} files of src/ include only their own layer and the layers below it")
