// Laptops with two graphics processors run a program on the integrated one unless the program asks for
// the discrete one. The game runs inside the launcher's process, so both programs that start it ask, in
// the way the drivers look for: exported data symbols of the executable, read when the process starts.
#include <cstdint>

extern "C" {
// NVIDIA Optimus: 1 asks for the discrete processor.
__declspec(dllexport) std::uint32_t NvOptimusEnablement = 1;
// AMD PowerXpress / Switchable Graphics: 1 asks for high performance.
__declspec(dllexport) std::int32_t AmdPowerXpressRequestHighPerformance = 1;
}
