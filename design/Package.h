#pragma once
// The entry of the component package Sarnovel: a designer that loads the
// library resolves SarnovelPackageRegister and calls it with itself, and the
// package's units register what they offer.

#include "DesignIntf.h"

/// The exported name of the package entry, for QLibrary::resolve.
inline constexpr const char* SarnovelPackageEntry = "SarnovelPackageRegister";

/// Type of the package entry.
using TPackageRegisterProc = void (*)(TDesigner* Designer);

namespace c_means {

/// The unit c_means puts nothing on the palette and registers no editor.
void Register();

} // namespace c_means

/// Calls, with Designer as the designer installing the package, the Register
/// procedures of SOMComponentsEditors and c_means. Errors pass to the caller;
/// what was registered before them stays registered.
extern "C" Q_DECL_EXPORT void SarnovelPackageRegister(TDesigner* Designer);
