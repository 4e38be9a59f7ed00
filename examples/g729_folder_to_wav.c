/*
 * g729_folder_to_wav: converts every G.729 WAV file of a folder (as
 * YR_AddWavHeader makes them from downloaded raw G.729) into a 16-bit PCM
 * WAV file of the same name in another folder.
 *
 *   g729_folder_to_wav IN_FOLDER OUT_FOLDER
 *
 * Files whose name does not end in ".wav" are left alone. Exits 1 when a
 * ".wav" file is not G.729 or does not convert; the others are converted.
 */
#include <dirent.h>

#include "example_common.h"

/* A G.729 WAV: RIFF, WAVE, and format tag 131 in its "fmt " chunk. */
static int is_g729_wav(const char *path) {
    unsigned char h[22];
    FILE *f = fopen(path, "rb");
    if (!f) return 0;
    size_t n = fread(h, 1, sizeof h, f);
    fclose(f);
    return n == sizeof h && memcmp(h, "RIFF", 4) == 0 && memcmp(h + 8, "WAVEfmt ", 8) == 0 &&
           (h[20] | h[21] << 8) == 131;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s IN_FOLDER OUT_FOLDER\n", argv[0]);
        return 2;
    }
    DIR *dir = opendir(argv[1]);
    if (!dir) {
        perror(argv[1]);
        return 1;
    }
    /* The converters of compressed formats work while the library runs. */
    if (YR_InitializeSystem() != 0) {
        fprintf(stderr, "YR_InitializeSystem failed\n");
        closedir(dir);
        return 1;
    }
    int converted = 0, failed = 0;
    struct dirent *e;
    while ((e = readdir(dir)) != NULL) {
        size_t len = strlen(e->d_name);
        if (len < 5 || strcmp(e->d_name + len - 4, ".wav") != 0) continue;
        /* POSIX paths are used as they are; Windows-form ones map below
         * $YRSOCKET_ROOT. */
        char src[1024], dst[1024];
        snprintf(src, sizeof src, "%s/%s", argv[1], e->d_name);
        snprintf(dst, sizeof dst, "%s/%s", argv[2], e->d_name);
        if (!is_g729_wav(src)) {
            fprintf(stderr, "%s: not a G.729 WAV file\n", src);
            ++failed;
        } else if (YR_G729ToWave(src, dst) != 0) {
            fprintf(stderr, "%s: conversion failed\n", src);
            ++failed;
        } else {
            printf("%s -> %s\n", src, dst);
            ++converted;
        }
    }
    closedir(dir);
    YR_CloseSystem();
    printf("%d converted, %d failed\n", converted, failed);
    return failed == 0 ? 0 : 1;
}
