# The layers run one way: the #include lines of src/ against the order (cmake/CheckLayers.cmake), and the
# check itself against a tree that breaks the order in each way it knows, beside includes that are fine.
add_test(NAME check_layers COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)

add_test(NAME check_layers_finds_every_fault
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/data/layers -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
set_tests_properties(check_layers_finds_every_fault PROPERTIES
    PASS_REGULAR_EXPRESSION
    "src/skins/Sideways.cpp: #include \"launch/JNIWrapper.h\" reaches from skins up to launch\nsrc/stray.h: the folder \"stray.h\" has no place in the order of layers\nsrc/transport/Upward.h: #include \"core/LauncherSettings.h\" reaches from transport up to core\nsrc/transport/Upward.h: #include \"../core/LauncherAPI.h\" climbs out of its folder\n"
    FAIL_REGULAR_EXPRESSION "util/Bytes.h|transport/HTTPUtils.h|transport/JSONUtils.h|nlohmann")
