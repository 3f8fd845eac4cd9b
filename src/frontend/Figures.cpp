/*
 * Turns each progress report of the engine into a text figure chosen by its stage, and sends it
 * with the raw counts to the output sink. A listener set on the same thread gets the report first.
 */
#include "frontend/Figures.h"

#include "messages/Output.h"

// The division cuts to a whole percent before the scale is applied: 1 of 3 at scale 4 gives 33 *
// 4, "132%".
std::string Figures::figure(long long count, long long of, int scale) {
    if (of < 2) return "100%\n";
    return std::to_string(count * 100 / of * scale) + "%\r";
}

namespace {
thread_local std::function<void(const engine::Progress&)> listener;
}

void Figures::listen(std::function<void(const engine::Progress&)> to) { listener = std::move(to); }

void Figures::progress(const engine::Progress& p) {
    if (listener) listener(p);
    const jobs::Step& s = p.step;
    std::string text;
    switch (p.stage) {
    case engine::Stage::erase_rom:
    case engine::Stage::erase_ram:
        // Four times the whole percentage, and not capped at 100: the erase
        // scale users of this tool know.
        text = figure(s.count, s.of, 4);
        break;
    case engine::Stage::write_rom:
        if (s.of < 2) {
            text = "100%\n";
        } else {
            long long percent = s.count * 100 / s.of;
            // An unmoved percentage leaves the text empty, but the counts still reach the sink.
            if (percent != last_percent) text = std::to_string(percent) + "%\r";
            last_percent = percent;
        }
        break;
    default: text = figure(s.count, s.of); break;
    }
    output::Unit unit = s.unit == jobs::Unit::seconds ? output::Unit::seconds : output::Unit::bytes;
    output::progress(text, {s.done, s.total, unit, s.last});
}
