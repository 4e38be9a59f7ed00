/* The smallest job an application gives the library: start it, convert one
 * file of raw A-law to WAV, close it. Exits 0 when all three worked. */
#include "yrsocket.h"

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    if (YR_InitializeSystem() != 0) return 1;
    const int converted = YR_AlawToWave(argv[1], argv[2]) == 0;
    const int closed = YR_CloseSystem() == 0;
    return converted && closed ? 0 : 1;
}
