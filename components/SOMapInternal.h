#pragma once
// The vector builds of the map's winner search and correction. Every build
// gives the same bits; the widest one the CPU runs is used. Tests switch to
// the narrower ones to check that.

namespace somkernels {

enum class TLevel { Baseline, Avx2 };

/// The widest build this CPU runs.
TLevel Supported();
/// The build in use.
TLevel Active();
/// Uses `level`, or Supported() when the CPU cannot run it. Not to be
/// called while a map is searched or trained.
void SetActive(TLevel level);

} // namespace somkernels
