// The page's files, built into the program (cmake/embed-page.cmake).
#pragma once

#include <cstddef>

namespace gui {

struct PageFile {
    const char* path; // as requested: "/app.js"
    const char* type; // its Content-Type
    const unsigned char* data;
    size_t size;
};

extern const PageFile page_files[];
extern const size_t page_file_count;

} // namespace gui
