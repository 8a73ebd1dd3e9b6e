/* The public header must compile as C and the shared object must link from C. */
#include <stdio.h>
#include <string.h>

#include "kelsrc.h"
#include "kelsrc_engine.h"

int main(void) {
    const char *version = Kelsrc_GetVersion();
    ConverterParams params = {44100u, 2u, 48000u, 2u, KELSRC_FORMAT_S16};
    if (version != kelsrc_version || strcmp(version, "Version: v2.4.2, Build Time: 2022-JAN-27 15:20") != 0) {
        fprintf(stderr, "unexpected version text\n");
        return 1;
    }
    (void)params;
    printf("%s\n", version);
    return 0;
}
