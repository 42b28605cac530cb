#include "tiles/tile_set.h"
