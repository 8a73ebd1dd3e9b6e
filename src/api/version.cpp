/*
 * Exports one fixed version string, whose 47 bytes include the terminating zero.
 */
#include "kelsrc.h"

extern "C" KELSRC_API const char kelsrc_version[47] = "Version: v2.4.2, Build Time: 2022-JAN-27 15:20";

extern "C" KELSRC_API const char *Kelsrc_GetVersion(void) { return kelsrc_version; }
