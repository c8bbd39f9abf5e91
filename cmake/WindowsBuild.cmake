# The Windows build (cross-compiled with cmake/mingw-w64-x86_64.cmake): what differs from the Linux one
# beyond the choice of platform parts.

# The window needs Qt for Windows: the static Qt that scripts/build-windows-deps.sh builds into the prefix.
# A cross-built Qt runs its code generators (moc, rcc, uic) from the build machine's Qt of the same version.
if(QUARNEL_BUILD_UI)
    if(EXISTS ${QUARNEL_WINDOWS_DEPS}/lib/cmake/Qt6/Qt6Config.cmake)
        execute_process(COMMAND gcc -print-multiarch OUTPUT_VARIABLE QUARNEL_HOST_MULTIARCH
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        set(QT_HOST_PATH /usr CACHE PATH "The build machine's Qt (its tools)")
        set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${QUARNEL_HOST_MULTIARCH}/cmake CACHE PATH
            "The CMake files of the build machine's Qt")
    else()
        message(STATUS "Windows build: no Qt in ${QUARNEL_WINDOWS_DEPS}: the window (src/ui, apps/launcher) is left out")
        set(QUARNEL_BUILD_UI OFF CACHE BOOL "Build the window (needs Qt 6)" FORCE)
    endif()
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
        # The prefix passes for Windows 10, as the players' machines (Wine 8 makes it Windows 7): libcurl asks
        # for HTTP/2 through Schannel's ALPN only from Windows 8.1 on.
        if(NOT EXISTS ${QUARNEL_WINE_PREFIX}/user.reg)
            set(QUARNEL_WINE_VERSION "")
        else()
            file(STRINGS ${QUARNEL_WINE_PREFIX}/user.reg QUARNEL_WINE_VERSION REGEX "^\"Version\"=\"win10\"")
        endif()
        if(NOT QUARNEL_WINE_VERSION)
            execute_process(
                COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${QUARNEL_WINE_PREFIX} WINEDEBUG=-all
                        ${QUARNEL_WINE} reg add "HKCU\\Software\\Wine" /v Version /d win10 /f
                RESULT_VARIABLE Versioned OUTPUT_QUIET ERROR_QUIET)
            if(NOT Versioned EQUAL 0)
                message(WARNING "The Wine prefix could not be set to Windows 10 (${Versioned}): no HTTP/2 over HTTPS")
            endif()
        endif()
        # Each test program runs beside a runner of the Linux programs it starts (tests/support/wine-test.sh).
        set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${QUARNEL_WINE_PREFIX} WINEDEBUG=-all
                                          bash ${PROJECT_SOURCE_DIR}/tests/support/wine-test.sh ${QUARNEL_WINE})
    else()
        message(WARNING "Wine not found: the Windows tests are built but cannot run here")
    endif()
endif()
