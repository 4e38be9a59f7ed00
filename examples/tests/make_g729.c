/*
 * make_g729: writes a G.729 WAV file of a sine tone, the input of the
 * folder conversion example's test: bcg729 encodes the raw frames and
 * the library's YR_AddWavHeader wraps them.
 *
 *   make_g729 OUT.wav FREQUENCY_HZ FRAMES
 */
#include <bcg729/encoder.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <yrsocket.h>

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s OUT.wav FREQUENCY_HZ FRAMES\n", argv[0]);
        return 2;
    }
    double hz = atof(argv[2]);
    int frames = atoi(argv[3]);
    char raw[1024], wav[1024];
    snprintf(raw, sizeof raw, "%s.raw", argv[1]);
    snprintf(wav, sizeof wav, "%s", argv[1]);
    FILE *f = fopen(raw, "wb");
    bcg729EncoderChannelContextStruct *enc = initBcg729EncoderChannel(0);
    if (!f || !enc) return 1;
    for (int k = 0; k < frames; ++k) {
        int16_t pcm[80];
        for (int i = 0; i < 80; ++i)
            pcm[i] = (int16_t)(8000 * sin(2 * M_PI * hz * (k * 80 + i) / 8000.0));
        uint8_t bits[10], len = 0;
        bcg729Encoder(enc, pcm, bits, &len);
        if (len != 10 || fwrite(bits, 1, len, f) != len) return 1;
    }
    closeBcg729EncoderChannel(enc);
    if (fclose(f) != 0) return 1;
    int32_t rc = YR_AddWavHeader(raw, wav);
    remove(raw);
    if (rc != 1) {
        fprintf(stderr, "YR_AddWavHeader: %d\n", rc);
        return 1;
    }
    return 0;
}
