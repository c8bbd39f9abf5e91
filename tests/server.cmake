# The reference back end's own tests (PHP): envelope, text, storage, the scripts, file lists and the
# development server over HTTP. quarnel-cli is handed over for the envelope's cross-check.
find_program(QUARNEL_PHP php)
if(QUARNEL_PHP)
    add_test(NAME server_php COMMAND ${QUARNEL_PHP} ${PROJECT_SOURCE_DIR}/server/tests/run.php)
    set_tests_properties(server_php PROPERTIES
        ENVIRONMENT "QUARNEL_CLI=$<TARGET_FILE:quarnel-cli>"
        TIMEOUT 300)
else()
    message(WARNING "php not found: the back end's tests are not registered")
endif()
