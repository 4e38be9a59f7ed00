/* What the A-law to WAV job costs without the library: read the A-law bytes,
 * look each up in a table and write the 16-bit samples after a 44-byte WAV
 * header, through stdio. The floor a small library job is measured against. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static int16_t Decode(uint8_t b) {
    const int v = b ^ 0x55, e = v & 0x7F, s = e >> 4, m = e & 15;
    const int mag = s == 0 ? m * 16 + 8 : (m << (s + 3)) + (0x108 << (s - 1));
    return (int16_t)((v & 0x80) ? mag : -mag);
}

static void Put16(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void Put32(uint8_t *p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    FILE *in = fopen(argv[1], "rb");
    FILE *out = fopen(argv[2], "wb");
    if (!in || !out) return 1;
    if (fseek(in, 0, SEEK_END) != 0) return 1;
    const long n = ftell(in);
    if (n < 0 || fseek(in, 0, SEEK_SET) != 0) return 1;

    uint16_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = (uint16_t)Decode((uint8_t)i);

    uint8_t h[44];
    memcpy(h, "RIFF", 4);
    Put32(h + 4, (uint32_t)(36 + 2 * n));
    memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);     /* PCM */
    Put16(h + 22, 1);     /* mono */
    Put32(h + 24, 8000);  /* samples per second */
    Put32(h + 28, 16000); /* bytes per second */
    Put16(h + 32, 2);     /* bytes per sample */
    Put16(h + 34, 16);    /* bits per sample */
    memcpy(h + 36, "data", 4);
    Put32(h + 40, (uint32_t)(2 * n));
    if (fwrite(h, 1, sizeof h, out) != sizeof h) return 1;

    static uint8_t ib[16384], ob[32768];
    size_t got;
    while ((got = fread(ib, 1, sizeof ib, in)) > 0) {
        for (size_t i = 0; i < got; ++i) Put16(ob + 2 * i, table[ib[i]]);
        if (fwrite(ob, 1, 2 * got, out) != 2 * got) return 1;
    }
    const int failed = ferror(in) || fclose(in) != 0 || fclose(out) != 0;
    return failed ? 1 : 0;
}
