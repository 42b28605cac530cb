/* Writes the picture that logo.S embedded to standard output, so a build can be checked
   against the asset file. */
#include <stdio.h>

extern const unsigned char logo_rgb565[], logo_rgb565_end[];

int main(void) {
    size_t size = (size_t)(logo_rgb565_end - logo_rgb565);
    return fwrite(logo_rgb565, 1, size, stdout) == size && fflush(stdout) == 0 ? 0 : 1;
}
