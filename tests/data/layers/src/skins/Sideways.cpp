// A skins file that includes a layer beside it and one below it.
#include "launch/JNIWrapper.h"
#include "transport/JSONUtils.h"
