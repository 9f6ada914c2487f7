// What the launch benchmark's Windows programs share.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Names the stand-in runtime's command-line record file, when set.
inline constexpr const wchar_t* recordVariable = L"TOBRILUNEX_BENCH_RECORD";

// Set by the stand-in runtime as it ends, so that the driver knows the
// launch reached it and lets it finish before timing the next start.
inline constexpr const wchar_t* runtimeDoneEvent = L"TobrilunexBenchRuntimeDone";
