// Greyscale pictures as PNG files, through libpng.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes a width × height picture of 8-bit greys, row after row, each pixel
// drawn as a scale × scale square. False when libpng or the stream failed;
// the caller still has to close the stream and check that.
bool write_grey_png(FILE* file, int width, int height, const uint8_t* grey, int scale);
