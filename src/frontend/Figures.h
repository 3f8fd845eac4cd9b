// The command line's view of an operation's progress: the figures text mode
// prints ("37%\r", byte for byte as they have always been), the terminal's
// line and the JSON progress documents, all through the output sink.
#pragma once

#include "engine/Observer.h"

#include <functional>
#include <string>

class Figures : public engine::Observer {
public:
    void progress(const engine::Progress& p) override;

    // "100%" and a line end when `of` is below 2; otherwise count × 100 / of,
    // times `scale`, then "%" and a carriage return, so the figures overwrite
    // each other on one line.
    static std::string figure(long long count, long long of, int scale = 1);

    // Every progress any Figures on this thread is told, also handed to `to`
    // (empty: none), for a front end that shows it elsewhere.
    static void listen(std::function<void(const engine::Progress&)> to);

private:
    // A ROM write prints a figure only when its percentage moves.
    long long last_percent = 0;
};
