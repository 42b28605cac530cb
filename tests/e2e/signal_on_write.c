/* Preloaded into the tool by the output tests: at the first write to a regular file (an output
   on its way to disk), through write() or fwrite(), it writes half of what it was given and then
   sends the process the signal numbered in PIXPORT_SIGNAL_ON_WRITE, so the signal arrives in the
   middle of the write every time. With PIXPORT_SIGNAL_ON_LINKED_WRITE set, only a write to a
   file with more than one hard link (one written in place) counts. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static int sent;

/* The signal to send at this write to `fd`, or 0. */
static int signal_for(int fd, size_t count) {
    const char* sig = getenv("PIXPORT_SIGNAL_ON_WRITE");
    struct stat st;
    if (sig == NULL || sent || fd <= 2 || count < 2) return 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    if (getenv("PIXPORT_SIGNAL_ON_LINKED_WRITE") != NULL && st.st_nlink < 2) return 0;
    sent = 1;
    return atoi(sig);
}

ssize_t write(int fd, const void* buf, size_t count) {
    static ssize_t (*real)(int, const void*, size_t);
    if (real == NULL) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    const int sig = signal_for(fd, count);
    if (sig == 0) return real(fd, buf, count);
    const ssize_t half = real(fd, buf, count / 2);
    kill(getpid(), sig);
    return half;
}

size_t fwrite(const void* buf, size_t size, size_t n, FILE* f) {
    static size_t (*real)(const void*, size_t, size_t, FILE*);
    if (real == NULL)
        real = (size_t(*)(const void*, size_t, size_t, FILE*))dlsym(RTLD_NEXT, "fwrite");
    const int sig = signal_for(fileno(f), size * n);
    if (sig == 0) return real(buf, size, n, f);
    const size_t half = real(buf, 1, size * n / 2, f);
    fflush(f);
    kill(getpid(), sig);
    return size == 0 ? 0 : (half + real((const char*)buf + half, 1, size * n - half, f)) / size;
}
