// A sealed message as it comes from the back end: opened with the checked and the tolerant reader.
#include "transport/Encryption.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static const TBytes Key = BytesOf("FuzzEnvelopeKey0123456789");
    TBytes Checked(Data, Data + Size);
    TryDecryptData(Checked, Key);
    TBytes Tolerant(Data, Data + Size);
    DecryptData(Tolerant, Key);
    return 0;
}
