// The report on a ROM image, for --check and after a ROM read: the header's
// fields, the checksums, the size, the hashes and what the dump lists know.
#pragma once

#include "engine/Offline.h"
#include "image/DumpLists.h"
#include "image/RomAccumulator.h"
#include "image/RomImage.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace ImageReport {

enum class Mode {
    check,     // --check: every fact, and a status that tells a good image from a bad one
    after_read // after a ROM read: the verdicts only, and a failure only for a cut dump
};

// The engine's facts, as the report words them.
using problem_t = engine::ListProblem;
using lists_t = engine::DumpListSet;
using facts_t = engine::ImageFacts;

// The MAME lists, the user's DAT directory and `extra` (from --dat, may be
// empty), each file once; says so when the index is left out. Reads the
// environment for the DAT directory.
lists_t load_lists(const std::string& extra);
// Where those lists are, for an operation that loads them itself.
engine::ListPlaces list_places(const std::string& extra);

// The facts of the image whose bytes `seen` gathered; needs seen.has_header().
inline facts_t examine(const RomImage::Accumulator& seen, const lists_t& lists) {
    return engine::examine_image(seen, lists);
}

// The report's lines, through the catalogue, without line ends.
std::vector<std::string> render(const facts_t& facts, const lists_t& lists, Mode mode);
std::vector<std::string> render_problems(const lists_t& lists);
int exit_status(const facts_t& facts, Mode mode);

// The report's facts as the result document's `image` gives them.
nlohmann::ordered_json image_json(const facts_t& facts, const lists_t& lists, Mode mode);

// The facts of an image with the lists they point into.
struct examined_t {
    lists_t lists;
    facts_t facts;
    bool done = false; // false when the image could not be read back
};

// "32 KB", "2 MB", "1152 KB"; sizes that are no whole KB in bytes.
std::string size_text(size_t bytes);
// The cartridge type as the status report names it; its code where no name is known.
std::string cart_type_text(uint8_t code);

// --check: reads the file, in pieces, and prints the report; gives the exit status.
int check_file(const std::string& path, const std::string& dat);
// Loads the lists for the next `after_read` now, before a transfer, so that
// nothing slow runs between a dump's data and its name.
void preload(const std::string& dat);
// After a ROM read into `path` that succeeded: prints the short report from
// what `seen` gathered as the read wrote it; gives the exit status of the
// whole run. `kept`, when given, receives the facts.
int after_read(const std::string& path, const RomImage::Accumulator& seen, const std::string& dat,
               examined_t* kept = nullptr);

} // namespace ImageReport
