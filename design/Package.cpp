/*
 * Opens an install scope on the designer, then registers both units within it.
 */
#include "Package.h"

#include "SOMComponentsEditors.h"

void c_means::Register() {}

extern "C" void SarnovelPackageRegister(TDesigner* Designer)
{
    TDesigner::TInstallScope installing(Designer);
    SOMComponentsEditors::Register();
    c_means::Register();
}
