/* Writes a file as a slow editor's save does, for the watch tests under Wine: opens TARGET for
 * writing (others may read it, not write it), writes the first half of SOURCE's bytes, waits MS
 * milliseconds with the file still open, writes the rest and closes it.
 *
 *   write_slowly.exe TARGET SOURCE MS
 *
 * Prints "half" on standard output once the first half is written. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    FILE* in = fopen(argv[2], "rb");
    if (in == NULL) return 3;
    static char data[1 << 20];
    const size_t n = fread(data, 1, sizeof data, in);
    fclose(in);
    HANDLE out = CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
    if (out == INVALID_HANDLE_VALUE) return 4;
    DWORD done = 0;
    if (!WriteFile(out, data, (DWORD)(n / 2), &done, NULL)) return 5;
    printf("half\n");
    fflush(stdout);
    Sleep((DWORD)atoi(argv[3]));
    if (!WriteFile(out, data + n / 2, (DWORD)(n - n / 2), &done, NULL)) return 6;
    CloseHandle(out);
    return 0;
}
