# The window's tests (tests/ui) have their own main (a QApplication on the offscreen platform). The
# screenshot test runs once more at 200 % display scale (QUARNEL_UI_SCALE as well: Wine does not hand
# variables named QT_* to a Windows program, so UITestMain sets QT_SCALE_FACTOR from it).
if(TARGET test_ui)
    target_link_libraries(test_ui PRIVATE quarnel_ui Qt6::Test)
    add_test(NAME UIScreenshots.At200Percent COMMAND test_ui --gtest_filter=UIScreenshots.*)
    set_tests_properties(UIScreenshots.At200Percent PROPERTIES ENVIRONMENT "QT_SCALE_FACTOR=2;QUARNEL_UI_SCALE=2" TIMEOUT 300)
endif()
# The window's play flow end to end (tests/ui/PlayEndToEndTest_*.cpp) fills a back end with the demo content,
# which needs the demo game's jar from this build.
if(TARGET test_ui AND TARGET quarnel_demo_game)
    add_dependencies(test_ui quarnel_demo_game)
endif()
