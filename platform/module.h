// The module (program or shared object) this code is linked into.
#pragma once

// Keeps the module that contains this code loaded until the process ends. Needed once the
// module has handed the process something that points into its code: a signal handler,
// or objects in the process-wide message table whose destructors it compiled. Without
// it, unloading a plug-in would leave those pointing into unmapped memory. Idempotent.
void PinThisModule();
