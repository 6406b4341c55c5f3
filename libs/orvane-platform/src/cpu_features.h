#pragma once
// Instruction sets beyond the build's baseline, looked up once: the image code
// picks its wider loops by them at run time.
#if defined(__SSE2__)
namespace orvane::platform::detail {

inline const bool kCpuHasSse41 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1");
}();
inline const bool kCpuHasAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}();
inline const bool kCpuHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}();

}  // namespace orvane::platform::detail
#endif
