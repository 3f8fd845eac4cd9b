// What the report finds in an image, the exit status it gives, and its facts
// as the result document's `image`.
#include "frontend/ImageReport.h"

#include "engine/ImageJson.h"

#include <nlohmann/json.hpp>

namespace ImageReport {

// The report's facts for the result document, the cartridge type in the
// user's language.
nlohmann::ordered_json image_json(const facts_t& f, const lists_t& lists, Mode mode) {
    return engine::image_json(f, lists,
                              mode == Mode::check ? engine::ImageDetail::every_fact
                                                  : engine::ImageDetail::verdicts,
                              cart_type_text);
}

int exit_status(const facts_t& f, Mode mode) {
    if (mode == Mode::after_read) return engine::cut_short(f) ? 1 : 0;
    RomImage::Fit fit = f.check.size.fit;
    bool header_ok = f.check.header.header_ok();
    bool starts = header_ok && f.check.header.logo_ok;
    return starts && fit != RomImage::Fit::cut && fit != RomImage::Fit::unknown_code ? 0 : 1;
}

} // namespace ImageReport
