/*
 * Writes an enlarged greyscale picture through libpng, one output row at a time, from a single row
 * buffer. libpng reports errors through `fail`, which jumps back to the setjmp in write_grey_png,
 * where the structures are freed and false is returned.
 */
#include "camera/PngFile.h"

#include <csetjmp>
#include <png.h>
#include <vector>

namespace {

// Everything goes to standard output; libpng's own messages would go to standard error.
[[noreturn]] void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignore(png_structp, png_const_charp) {}

} // namespace

bool write_grey_png(FILE* file, int width, int height, const uint8_t* grey, int scale) {
    // Checked before the casts to size_t, which would turn a negative size into a huge one.
    if (width <= 0 || height <= 0 || scale <= 0) return false;
    const size_t wide = static_cast<size_t>(width) * static_cast<size_t>(scale);
    // Allocated before the setjmp, so that a jump skips no destructor and the early returns still
    // free it.
    std::vector<png_byte> row(wide);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, ignore);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Nothing below owns anything, so a jump back here only has libpng to tidy.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(wide),
                 static_cast<png_uint_32>(height * scale), 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) {
        // With scale 3, output columns 0 to 2 take source pixel 0 and columns 3 to 5 take pixel 1;
        // the finished row is then written three times.
        const uint8_t* src = grey + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (size_t x = 0; x < wide; x++)
            row[x] = src[x / static_cast<size_t>(scale)];
        for (int copy = 0; copy < scale; copy++)
            png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::ferror(file) == 0;
}
