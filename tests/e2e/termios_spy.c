/* Preloaded into the tool, or into Wine, by the serial tests: appends the line settings of every
   tcsetattr call to the file named by PIXPORT_TERMIOS_LOG, as "iflag oflag cflag lflag" in octal,
   then makes the call. A pseudo-terminal forces 8 data bits and no parity whatever it is asked, so
   the data bits and parity that the tool chose show only in the request. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>

typedef int (*tcsetattr_fn)(int, int, const struct termios*);

int tcsetattr(int fd, int action, const struct termios* t) {
    static tcsetattr_fn real;
    if (real == NULL) real = (tcsetattr_fn)dlsym(RTLD_NEXT, "tcsetattr");
    const char* log = getenv("PIXPORT_TERMIOS_LOG");
    if (log != NULL && t != NULL) {
        FILE* f = fopen(log, "a");
        if (f != NULL) {
            fprintf(f, "%o %o %o %o\n", (unsigned)t->c_iflag, (unsigned)t->c_oflag,
                    (unsigned)t->c_cflag, (unsigned)t->c_lflag);
            fclose(f);
        }
    }
    return real(fd, action, t);
}
