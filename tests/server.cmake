# The reference back end's own tests (PHP): envelope, text, storage, the scripts, file lists and the
# development server over HTTP. quarnel-cli is handed over for the envelope's cross-check. The suite runs
# twice: on SQLite (server_php) and on a PostgreSQL cluster it starts in a temporary folder
# (server_php_pgsql).
# The Windows build does not register them: they test the back end, which runs on Linux in either build,
# and they would hand it a quarnel-cli.exe it cannot start. The .exe's envelopes meet the back end in
# test_transport (EnvelopeInteropTest) instead.
if(CMAKE_CROSSCOMPILING)
    return()
endif()
find_program(QUARNEL_PHP php)
if(QUARNEL_PHP)
    foreach(database sqlite pgsql)
        set(name server_php)
        if(NOT database STREQUAL "sqlite")
            set(name server_php_${database})
        endif()
        add_test(NAME ${name} COMMAND ${QUARNEL_PHP} ${PROJECT_SOURCE_DIR}/server/tests/run.php)
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "QUARNEL_CLI=$<TARGET_FILE:quarnel-cli>;QUARNEL_TEST_DATABASE=${database}"
            TIMEOUT 600)
    endforeach()
else()
    message(WARNING "php not found: the back end's tests are not registered")
endif()
