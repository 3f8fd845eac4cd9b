// An image file that a read creates. The data goes to a temporary file beside
// the target and is moved onto the target's name at the end, so a failed read
// never destroys a file the user already had.
#pragma once

#include <cstdio>
#include <string>

class OutputFile {
public:
    explicit OutputFile(std::string target);
    ~OutputFile();

    // The stream to write to, or null when no file can be created there.
    FILE* open();
    // The temporary file's name while one exists, else null.
    const char* temp_path() const { return temp.empty() ? nullptr : temp.c_str(); }
    // Call after the stream was closed. Puts the data under the target's name
    // after a success, or after a failure when no file of that name existed.
    // False when data that was to be kept could not be put in place.
    bool finish(bool success);
    // True when a failed read left an earlier file of that name as it was.
    bool kept_existing() const { return kept; }

private:
    std::string target;
    std::string temp;
    bool existed;
    unsigned mode;
    bool kept;
};
