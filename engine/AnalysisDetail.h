#pragma once

namespace tv
{
struct LoopData;
}

// Internals of the loop analysis that tests drive directly.
namespace tv::detail
{
// The vector kernels of the periodicity measurement; all give the same bits.
enum class CorrelationKernel
{
    scalar,
    sse2,
    avx2,
    avx512,
    best   // what the analysis itself uses on this machine
};

bool correlationKernelAvailable (CorrelationKernel kernel) noexcept;

// Best normalised autocorrelation of x[0..W) over the lags minLag, minLag + 2, ... below maxLag.
double periodicity (const float* x, int W, int minLag, int maxLag, CorrelationKernel kernel);

// The vector kernels of the band split; all give the same bits.
enum class BandSplitKernel
{
    scalar,
    sse2,
    avx,
    best
};

bool bandSplitKernelAvailable (BandSplitKernel kernel) noexcept;

// splitBands with the given kernel; leaves the loop alone when the kernel is not available.
void splitBands (LoopData& loop, double sampleRate, BandSplitKernel kernel);

// The vector kernels of the run energies; all give the same bits.
enum class EnergyKernel
{
    scalar,
    avx2,
    best
};

bool energyKernelAvailable (EnergyKernel kernel) noexcept;

// out[k] = the sum of x[k * length + i]^2 (in double) over i = 0 .. length - 1, in ascending i, for
// k < runs; out is left alone when the kernel is not available.
void runEnergies (const float* x, int length, int runs, double* out, EnergyKernel kernel) noexcept;

// x[i] = old x[(i + offset) mod n] for 0 < offset < n, in place, as the loop is turned.
void rotateLeft (float* x, int n, int offset) noexcept;
} // namespace tv::detail
