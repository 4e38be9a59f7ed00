/* An application of the installed library: starts it, asks its version, stops it. */
#include <stdio.h>
#include <yrsocket.h>

int main(void) {
    char version[32] = {0};
    uint32_t started = YR_InitializeSystem();
    int32_t asked = YR_GetYrSocketDllVersion(version);
    int16_t closed = YR_CloseSystem();
    printf("init=%u version=%s get=%d close=%d\n", (unsigned)started, version, (int)asked,
           (int)closed);
    return started == 0 && asked == 1 && closed == 0 ? 0 : 1;
}
