// A loadable module for module_test.cpp. (It leaves the message queues out: their
// standard-library code already keeps a module loaded by itself.)
#include "platform/faults.h"

extern "C" __attribute__((visibility("default"))) void ProbeInstallFaultHandler() { InstallFaultHandler(nullptr); }
