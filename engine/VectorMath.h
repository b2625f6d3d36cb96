#pragma once

namespace tv
{
// Array forms of the stages' per-sample library maths, for loops whose arguments do not depend on
// the results of the same loop. Every result is bit for bit the scalar one: expBlock gives
// std::exp (float) of each value, stageTanhBlock stageTanh, log10Block std::log10 (float), sinBlock
// and cosBlock std::sin and std::cos (float). They
// only take several values at a time where the machine allows.
//
// The vector kernels follow the C library's own expf, logf, sinf and cosf step for step (its table, its polynomial and,
// on machines where the library uses fused multiply-adds, the same fusions), so their results
// are the library's. When the library is loaded, they are checked against std::exp on a spread of
// arguments; on any difference (another library, another kernel choice) every call takes the
// scalar library path instead.
void expBlock (const float* in, float* out, int n) noexcept;
void stageTanhBlock (const float* in, float* out, int n) noexcept;
void log10Block (const float* in, float* out, int n) noexcept;
void sinBlock (const float* in, float* out, int n) noexcept;
void cosBlock (const float* in, float* out, int n) noexcept;

// Which kernel the arrays use; for tests and benchmarks.
enum class VectorMathKernel
{
    scalar,
    sse2,
    avx2fma
};
VectorMathKernel vectorMathKernel() noexcept;
} // namespace tv
