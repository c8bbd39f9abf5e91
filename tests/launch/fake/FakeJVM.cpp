// Stands in for a JVM library where a real runtime cannot produce the answer: JNI_CreateJavaVM returns
// the code in QUARNEL_FAKE_JVM_RESULT (a real runtime cannot be made to answer JNI_ENOMEM or JNI_EDETACHED
// on demand). Built twice: with all three Invocation API functions, and without JNI_GetCreatedJavaVMs.
#include <cstdlib>

extern "C" {

__attribute__((visibility("default"))) int JNI_CreateJavaVM(void** VM, void** Env, void* Args) {
    *VM = nullptr;
    *Env = nullptr;
    const char* Result = std::getenv("QUARNEL_FAKE_JVM_RESULT");
    return Result != nullptr ? std::atoi(Result) : -1;
}

__attribute__((visibility("default"))) int JNI_GetDefaultJavaVMInitArgs(void* Args) {
    return -1;
}

#ifndef QUARNEL_FAKE_JVM_PARTIAL
__attribute__((visibility("default"))) int JNI_GetCreatedJavaVMs(void** VMs, int Size, int* Count) {
    *Count = 0;
    return 0;
}
#endif
}
