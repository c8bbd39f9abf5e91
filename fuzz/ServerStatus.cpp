// The game server's status reply as the monitoring decodes it.
#include "monitoring/ServerQuery.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    DecodeServerStatus(TBytes(Data, Data + Size));
    return 0;
}
