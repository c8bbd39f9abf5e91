# quarnel-cli play end to end (tests/cli/CliPlayTest.cpp) fills a back end with the demo content, which
# needs the demo game's jar from this build.
if(TARGET test_cli AND TARGET quarnel_demo_game)
    add_dependencies(test_cli quarnel_demo_game)
endif()
