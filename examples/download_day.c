/*
 * download_day: asks a terminal's catalogue for the recordings of one day and
 * downloads each into a folder.
 *
 *   download_day a.b.c.d:port YYYY-MM-DD FOLDER
 *
 * The catalogue search writes its result into a file below the save path;
 * here the save path is FOLDER itself, a POSIX path, which the library uses
 * as it is. What the result holds is the terminal's business: this program
 * reads text lines whose first comma-separated field is the recording's
 * terminal path ("\rec\20240305\00_120000_100.pcm,..."), as yrsim's test
 * terminal writes them. Exits 1 when the search or any download fails.
 */
#include "example_common.h"

#define MAX_FILES 256

static int download(const char *terminal, char *device_file, const char *folder) {
    const char *base = strrchr(device_file, '\\');
    char local[512], addr[40];
    snprintf(local, sizeof local, "%s/%s", folder, base ? base + 1 : device_file);
    snprintf(addr, sizeof addr, "%s", terminal);
    /* The start waits for the terminal's answer; the end comes as an event. */
    int32_t rc = YR_DownloadFile2(addr, device_file, local);
    if (rc != YR_OK) {
        fprintf(stderr, "YR_DownloadFile2(%s) failed: %d\n", device_file, rc);
        return -1;
    }
    MsgInfo m;
    if (!wait_event(terminal, 30000, &m, YR_SOCKET_DOWN_FILE_END, YR_SOCKET_DOWN_FILE_NOT_EXIST,
                    YR_SOCKET_DOWN_FILE_FAILED, 0)) {
        fprintf(stderr, "download of %s timed out\n", device_file);
        return -1;
    }
    if (m.usMsgCode != YR_SOCKET_DOWN_FILE_END) {
        fprintf(stderr, "download of %s failed (event 0x%04X)\n", device_file, m.usMsgCode);
        return -1;
    }
    printf("downloaded %s -> %s\n", device_file, local);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s a.b.c.d:port YYYY-MM-DD FOLDER\n", argv[0]);
        return 2;
    }
    char terminal[40] = "", folder[64];
    snprintf(folder, sizeof folder, "%s", argv[3]);
    if (YR_InitializeSystem() != 0) {
        fprintf(stderr, "YR_InitializeSystem failed\n");
        return 1;
    }
    int status = 1;
    YR_SetSavePath(folder); /* 63 characters at most */
    if (connect_terminal(argv[1], terminal, sizeof terminal) != 0) goto out;

    /* The whole day, in this PC's local standard time. The two selectors are
     * the terminal's own filters, passed through; 0 here. */
    char day1[16], day2[16], from[] = "00:00:00", until[] = "23:59:59", name[] = "day.txt";
    snprintf(day1, sizeof day1, "%s", argv[2]);
    snprintf(day2, sizeof day2, "%s", argv[2]);
    int32_t rc = YR_QueryFile(terminal, day1, from, day2, until, 0, 0, name);
    if (rc != YR_OK) {
        fprintf(stderr, "YR_QueryFile failed: %d\n", rc);
        goto out;
    }
    MsgInfo m;
    if (!wait_event(terminal, 5000, &m, YR_SOCKET_QUERY_FILE_OK, YR_SOCKET_QUERY_FILE_FAILED, 0) ||
        m.usMsgCode != YR_SOCKET_QUERY_FILE_OK) {
        fprintf(stderr, "the terminal refused the search\n");
        goto out;
    }
    /* The result arrives part by part; the end event names its file. */
    if (!wait_event(terminal, 30000, &m, YR_SOCKET_QUERY_FILE_END, YR_SOCKET_QUERY_FILE_ABORT, 0) ||
        m.usMsgCode != YR_SOCKET_QUERY_FILE_END) {
        fprintf(stderr, "the search broke off\n");
        goto out;
    }
    /* "<save path>\<address>_day.txt": with a POSIX save path, '\' is '/'. */
    char result[1024];
    snprintf(result, sizeof result, "%s", event_text(&m));
    for (char *p = result; *p; ++p)
        if (*p == '\\') *p = '/';
    FILE *f = fopen(result, "r");
    if (!f) {
        perror(result);
        goto out;
    }
    static char files[MAX_FILES][256];
    int count = 0;
    char line[1024];
    while (count < MAX_FILES && fgets(line, sizeof line, f)) {
        line[strcspn(line, ",\r\n")] = 0;
        if (line[0] == '\\') snprintf(files[count++], sizeof files[0], "%.255s", line);
    }
    fclose(f);
    printf("catalogue lists %d recordings of %s\n", count, argv[2]);

    /* One in-band download at a time per terminal. */
    int failures = 0;
    for (int i = 0; i < count; ++i)
        if (download(terminal, files[i], folder) != 0) ++failures;
    status = failures == 0 ? 0 : 1;
out:
    if (terminal[0]) YR_Disconnect(terminal);
    YR_CloseSystem();
    return status;
}
