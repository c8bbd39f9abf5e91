# The Windows build (cross-compiled with cmake/mingw-w64-x86_64.cmake): what differs from the Linux one
# beyond the choice of platform parts.

# The window needs Qt for Windows, which this build does not have.
if(QUARNEL_BUILD_UI)
    message(STATUS "Windows build: the window (src/ui, apps/launcher) is left out")
    set(QUARNEL_BUILD_UI OFF CACHE BOOL "Build the window (needs Qt 6)" FORCE)
endif()

# The tests run through Wine, in a Wine prefix of this build folder (made once here, with wineboot), quiet
# (no Wine debugging output mixed into the tests' own).
if(CMAKE_CROSSCOMPILING)
    find_program(QUARNEL_WINE NAMES wine wine64 PATHS /usr/lib/wine)
    find_program(QUARNEL_WINEBOOT NAMES wineboot)
    if(QUARNEL_WINE AND QUARNEL_WINEBOOT)
        set(QUARNEL_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine)
        if(NOT EXISTS ${QUARNEL_WINE_PREFIX}/system.reg)
            message(STATUS "Making the Wine prefix of the tests: ${QUARNEL_WINE_PREFIX}")
            execute_process(
                COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${QUARNEL_WINE_PREFIX} WINEDEBUG=-all
                        WINEDLLOVERRIDES=mscoree,mshtml= ${QUARNEL_WINEBOOT} -i
                RESULT_VARIABLE Booted OUTPUT_QUIET ERROR_QUIET)
            if(NOT Booted EQUAL 0)
                message(WARNING "wineboot failed (${Booted}): the tests may not run")
            endif()
        endif()
        # Each test program runs beside a runner of the Linux programs it starts (tests/support/wine-test.sh).
        set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${QUARNEL_WINE_PREFIX} WINEDEBUG=-all
                                          bash ${PROJECT_SOURCE_DIR}/tests/support/wine-test.sh ${QUARNEL_WINE})
    else()
        message(WARNING "Wine not found: the Windows tests are built but cannot run here")
    endif()
endif()
