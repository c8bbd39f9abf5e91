# The MD5 engine's switch: the engine's and the validator's tests once more with each narrower path forced
# through QUARNEL_MD5_ENGINE, so every path runs on every machine (the plain run takes the widest one this
# processor has).
foreach(kind plain avx2)
    if(TARGET test_util)
        add_test(NAME md5_engine_forced_${kind} COMMAND test_util --gtest_filter=MD5EngineKinds.*)
        set_tests_properties(md5_engine_forced_${kind} PROPERTIES ENVIRONMENT QUARNEL_MD5_ENGINE=${kind})
    endif()
    if(TARGET test_integrity)
        add_test(NAME validation_forced_${kind} COMMAND test_integrity --gtest_filter=*FilesValidator*)
        set_tests_properties(validation_forced_${kind} PROPERTIES ENVIRONMENT QUARNEL_MD5_ENGINE=${kind})
    endif()
endforeach()
