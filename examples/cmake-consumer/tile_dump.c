/* Writes what tiles.h holds as the three files the binary job makes, one after another: the
   tiles, the map file (its columns and rows, then one 16-bit index per tile, little-endian)
   and the palette file, so a build can be checked against them. */
#include <stdio.h>

#include "assets/tiles.h"

static int put16(unsigned value) {
    return putchar((int)(value & 0xff)) != EOF && putchar((int)(value >> 8)) != EOF;
}

int main(void) {
    size_t i;
    int ok = fwrite(tiles, 1, TILES_LENGTH, stdout) == TILES_LENGTH;
    ok = ok && put16(TILES_MAP_WIDTH) && put16(TILES_MAP_HEIGHT);
    for (i = 0; i != TILES_MAP_LENGTH; ++i) ok = ok && put16(tiles_map[i]);
    ok = ok && fwrite(tiles_palette, 1, TILES_PALETTE_LENGTH, stdout) == TILES_PALETTE_LENGTH;
    return ok && fflush(stdout) == 0 ? 0 : 1;
}
