# Libraries that load but are not a working JVM, for the answers a real runtime cannot be made to give.
# The launch procedure's tests (tests/core) check such libraries too, also in a build without tests/launch.
if(NOT TARGET test_launch AND NOT TARGET test_core)
    return()
endif()
add_library(launch_fake_jvm MODULE ${CMAKE_CURRENT_LIST_DIR}/launch/fake/FakeJVM.cpp)
add_library(launch_fake_jvm_partial MODULE ${CMAKE_CURRENT_LIST_DIR}/launch/fake/FakeJVM.cpp)
target_compile_definitions(launch_fake_jvm_partial PRIVATE QUARNEL_FAKE_JVM_PARTIAL)
foreach(test test_launch test_core)
    if(TARGET ${test})
        add_dependencies(${test} launch_fake_jvm launch_fake_jvm_partial)
        target_compile_definitions(${test} PRIVATE
            QUARNEL_FAKE_JVM="$<TARGET_FILE:launch_fake_jvm>"
            QUARNEL_FAKE_JVM_PARTIAL="$<TARGET_FILE:launch_fake_jvm_partial>")
    endif()
endforeach()

# The launch tests start real JVMs, one per child process (a JVM can be created once per process):
# launch_child runs one launch the way the client entry does, and the test classes come as a jar built here.
if(NOT TARGET test_launch)
    return()
endif()

add_executable(launch_child ${CMAKE_CURRENT_LIST_DIR}/launch/child/LaunchChild.cpp)
target_link_libraries(launch_child PRIVATE quarnel_core)
add_dependencies(test_launch launch_child)
target_compile_definitions(test_launch PRIVATE QUARNEL_LAUNCH_CHILD="$<TARGET_FILE:launch_child>")

find_package(Java 1.8 COMPONENTS Development)
if(Java_FOUND)
    include(UseJava)
    file(GLOB QUARNEL_LAUNCH_JAVA_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/launch/java/quarnel/test/*.java)
    # Class files any runtime from 8 on can load, whichever javac builds them.
    set(CMAKE_JAVA_COMPILE_FLAGS --release 8 -Xlint:-options)
    add_jar(quarnel_launch_test_jar
        SOURCES ${QUARNEL_LAUNCH_JAVA_SOURCES}
        OUTPUT_NAME launch-test
        OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/launch)
    unset(CMAKE_JAVA_COMPILE_FLAGS)
    get_target_property(QUARNEL_LAUNCH_TEST_JAR quarnel_launch_test_jar JAR_FILE)
    add_dependencies(test_launch quarnel_launch_test_jar)
    target_compile_definitions(test_launch PRIVATE QUARNEL_LAUNCH_TEST_JAR="${QUARNEL_LAUNCH_TEST_JAR}")
else()
    message(WARNING "javac not found: the launch tests that start a JVM are skipped")
endif()
