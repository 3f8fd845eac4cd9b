/*
 * Sends texts, progress figures and JSON documents to standard output in the form the mode asks
 * for. The public functions work on the State that state() picks: the calling thread's own while a
 * Worker or Capture lives there, else the main one. Texts end a progress series, progress()
 * measures and draws one, and result() and field() gather what finish() or take_result() hands
 * out. choose() has to come first, because it replaces the whole state, and a Worker copies mode
 * and action from the main state when it is made.
 */
#include "messages/Output.h"

#include "messages/Format.h"
#include "messages/Messages.h"
#include "messages/i18n.h"
#include "platform/api/clock.h"
#include "platform/api/process.h"
#include "platform/api/terminal.h"
#include "results/Result.h"
#include "results/ResultKey.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

namespace output {

namespace {

using Json = nlohmann::ordered_json;

// Redraws often enough to look alive, documents few enough for a script.
const int64_t TERMINAL_INTERVAL_US = 100000;
const int64_t JSON_INTERVAL_US = 250000;

struct State {
    Mode mode = Mode::text;
    std::string label;
    int pass = 0;
    int passes = 0;

    std::string action;
    // Starts as a failure, so a run that never reports a code does not end as a success.
    int code = RES_FAILURE;
    Json fields = Json::object();
    bool finished = false;

    // The steps since the last text: one job's progress.
    bool series = false;
    // Time and position of the series' first step; rates are measured from here, so a transfer
    // that starts part way in is not credited with bytes it never moved.
    int64_t started_us = 0;
    long long started_done = 0;
    int64_t shown_us = 0;
    bool shown = false;
    Step last{0, 0, Unit::bytes, false};
    long long last_rate = -1;
    bool any_step = false;
    // Whether the last progress document already showed the full total; finish() then adds no
    // second closing one.
    bool last_documented = false;
    // A terminal line is on the screen and the next text must clear it first.
    size_t open_width = 0;

    // A worker's: what its lines begin with, the reader its documents name,
    // and its line so far.
    bool worker = false;
    std::string prefix;
    std::string reader;
    std::string pending;
    // A capture's: its lines are kept here, never written.
    bool capture = false;
    std::vector<std::string> kept;
};

State& main_state() {
    static State s;
    return s;
}

// Null on a thread without a Worker or Capture, which then shares the main state.
thread_local State* worker_state = nullptr;

State& state() { return worker_state != nullptr ? *worker_state : main_state(); }

std::mutex& writing() {
    static std::mutex m;
    return m;
}

void write(const std::string& text) {
    // Held for one call only: what must stay together has to arrive as one text.
    std::lock_guard<std::mutex> lock(writing());
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// A worker's whole lines, each at once so that no other thread's come between.
void write_lines(State& s, bool end) {
    size_t at;
    if (s.capture) {
        while ((at = s.pending.find('\n')) != std::string::npos) {
            s.kept.push_back(s.pending.substr(0, at));
            s.pending.erase(0, at + 1);
        }
        // The rest counts as a line even when empty, so a bare line() keeps a blank line.
        if (end) s.kept.push_back(s.pending);
        if (end) s.pending.clear();
        return;
    }
    while ((at = s.pending.find('\n')) != std::string::npos) {
        write(s.prefix + s.pending.substr(0, at + 1));
        s.pending.erase(0, at + 1);
    }
    // Without `end` an unfinished line waits: of "a\nb" the "a" is written now and "b" stays
    // pending.
    if (!end) return;
    write(s.prefix + s.pending + "\n");
    s.pending.clear();
    // Taken only after write() has returned, since write() locks the same mutex and it is not
    // recursive.
    std::lock_guard<std::mutex> lock(writing());
    std::fflush(stdout);
}

std::string clock_text(long long seconds) {
    // 342 seconds give "5:42", 3725 give "1:02:05".
    if (seconds >= 3600)
        return printf_text("%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return printf_text("%lld:%02lld", seconds / 60, seconds % 60);
}

// Characters on the screen, not bytes: translations may hold letters beyond ASCII.
size_t width_of(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // UTF-8 continuation bytes (10xxxxxx) are skipped, so a two-byte letter counts once.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string cut(const std::string& text, size_t width) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); i++) {
        // Stops at the first byte of the character after the last that fits, so no multi-byte
        // letter is split.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == width)
            return text.substr(0, i);
    }
    return text;
}

// No terminal shows a line this long; a larger width only costs a huge line per redraw.
const int MOST_COLUMNS = 1000;

int terminal_columns() {
    // A width of 0 falls through to COLUMNS, and a missing or unusable COLUMNS to 80.
    if (int columns = platform::stdout_columns()) return std::min(columns, MOST_COLUMNS);
    std::string columns;
    if (platform::environment_value("COLUMNS", columns)) {
        int n = std::atoi(columns.c_str());
        if (n > 0) return std::min(n, MOST_COLUMNS);
    }
    return 80;
}

long long percent_of(const Step& step) {
    // A wait may end before its full time; its closing figure is complete all the same.
    if (step.last && step.unit == Unit::seconds) return 100;
    // Also keeps a total of 0 out of the division below, which rounds down: 999 of 1000 is 99
    // percent.
    if (step.total <= 0) return 100;
    return std::clamp(step.done * 100 / step.total, 0LL, 100LL);
}

void clear_line() {
    State& s = state();
    if (s.open_width == 0) return;
    // The drawn line left the cursor at its start, so as many blanks cover it and the return
    // brings the cursor back for the text.
    write(std::string(s.open_width, ' ') + "\r");
    s.open_width = 0;
}

// A text ends the progress it follows; the next step starts a new one.
void end_series() {
    State& s = state();
    s.series = false;
    if (s.mode == Mode::terminal) clear_line();
}

Json progress_document(const Step& step, long long rate, long long left) {
    State& s = state();
    Json doc = {{"event", "progress"}, {"action", s.action}};
    if (s.worker) doc["reader"] = s.reader;
    if (s.pass > 0) {
        doc["pass"] = s.pass;
        doc["passes"] = s.passes;
    }
    doc["done"] = step.done;
    doc["total"] = step.total;
    doc["unit"] = step.unit == Unit::bytes ? "bytes" : "seconds";
    doc["percent"] = percent_of(step);
    // Unknown is below 0 and becomes null; 0 is a real value and stays a number.
    doc["bytes_per_second"] = rate >= 0 ? Json(rate) : Json(nullptr);
    doc["seconds_left"] = left >= 0 ? Json(left) : Json(nullptr);
    return doc;
}

} // namespace

Mode detect(bool json) {
    if (json) return Mode::json;
    return platform::stdout_is_terminal() ? Mode::terminal : Mode::text;
}

void choose(Mode mode) {
    // Drops action, code, fields and the finished mark too, so those may only be set after this.
    state() = State();
    state().mode = mode;
}

Mode mode() { return state().mode; }

void print(const std::string& text) {
    State& s = state();
    // Done in JSON mode as well: the text is dropped, but the next step still begins a new
    // measurement.
    end_series();
    if (s.mode == Mode::json) return;
    if (!s.worker) return write(text);
    s.pending += text;
    write_lines(s, false);
}

void line() {
    State& s = state();
    end_series();
    if (s.mode == Mode::json) return;
    if (s.worker) return write_lines(s, true);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void progress(const std::string& figure, const Step& step) {
    State& s = state();
    // Captures drop figures, and so do workers outside JSON mode.
    if (s.capture || (s.worker && s.mode != Mode::json)) return;
    if (s.mode == Mode::text) {
        write(figure);
        std::fflush(stdout);
        return;
    }
    int64_t now = clock_microseconds();
    // A count that falls back means another transfer began with no text between; measuring on
    // would give a negative movement.
    if (!s.series || step.done < s.last.done) {
        s.series = true;
        s.started_us = now;
        s.started_done = step.done;
        s.shown = false;
    }
    long long rate = -1;
    long long left = -1;
    int64_t elapsed = now - s.started_us;
    long long moved = step.done - s.started_done;
    // The first step of a series has moved nothing yet, so its rate and time left stay unknown.
    if (step.unit == Unit::bytes && elapsed > 0 && moved > 0) {
        rate = static_cast<long long>(moved * 1000000 / elapsed);
        long long remaining = std::max(step.total - step.done, 0LL);
        // Rounded up, so time left reaches 0 only when nothing remains: 50000 bytes in 2 s with
        // 60000 to go is 2.4 s, given as 3.
        left = (remaining * elapsed + moved * 1000000 - 1) / (moved * 1000000);
    }
    // Kept for steps that are not shown too, because finish() builds its closing document from the
    // latest one.
    s.last = step;
    s.last_rate = rate;
    s.any_step = true;
    int64_t interval = s.mode == Mode::json ? JSON_INTERVAL_US : TERMINAL_INTERVAL_US;
    // The first step of a series and the closing ones skip the interval, so neither the start nor
    // the end is lost to it.
    bool due = !s.shown || step.last || step.done >= step.total || now - s.shown_us >= interval;
    if (!due) return;
    s.shown = true;
    s.shown_us = now;
    if (s.mode == Mode::json) {
        s.last_documented = step.done >= step.total;
        emit(progress_document(step, rate, left));
        return;
    }
    int columns = terminal_columns();
    std::string drawn = terminal_line(step, rate, left, columns, s.label);
    write(drawn + "\r");
    s.open_width = width_of(drawn);
    // A figure that ends its line in text mode ends the drawn one too; with the width at 0 the
    // next text has nothing to clear.
    if (!figure.empty() && figure.back() == '\n') {
        write("\n");
        s.open_width = 0;
    }
    std::fflush(stdout);
}

void pass(int number, int of) {
    State& s = state();
    s.pass = number;
    s.passes = of;
    // The documents leave out pass and passes too, as they name them only above 0.
    if (number <= 0) {
        s.label.clear();
        return;
    }
    // TRANSLATORS: before the progress line of a transfer that runs twice.
    s.label = printf_text(gettext("pass %d of %d"), number, of);
}

void action(const std::string& name) { state().action = name; }

void result(int code) { state().code = code; }

void field(const std::string& key, const nlohmann::ordered_json& value) {
    // A key given again replaces its earlier value.
    state().fields[key] = value;
}

nlohmann::ordered_json take_result() {
    State& s = state();
    Json taken = {{"code", s.code}, {"message", result_key(s.code)}};
    for (auto& item : s.fields.items())
        taken[item.key()] = item.value();
    // Back to failure, so an action that reports nothing does not inherit the code of the one
    // before.
    s.code = RES_FAILURE;
    s.fields = Json::object();
    s.any_step = false;
    return taken;
}

void finish() {
    State& s = state();
    if (s.finished) return;
    s.finished = true;
    // Without an action name there is no result document, though the run still counts as finished.
    if (s.mode != Mode::json || s.action.empty()) return;
    // A transfer that succeeded moved everything, also the last slice that no
    // figure counts.
    if (s.code == RES_SUCCESS && s.any_step && s.last.unit == Unit::bytes && !s.last_documented) {
        // With 480 of 512 as the last step, a success adds a document with 512 done, 100 percent
        // and 0 seconds left.
        Step all = s.last;
        all.done = all.total;
        emit(progress_document(all, s.last_rate, 0));
    }
    Json doc = {{"event", "result"},
                {"action", s.action},
                {"code", s.code},
                {"message", result_key(s.code)}};
    // Fields come last, so one named like a key above would replace its value.
    for (auto& item : s.fields.items())
        doc[item.key()] = item.value();
    emit(doc);
}

void emit(const nlohmann::ordered_json& document) {
    if (state().mode != Mode::json) return;
    // The ordered object keeps insertion order: schema first, then a worker's reader, then the
    // document's own keys.
    Json doc = {{"schema", 1}};
    if (state().worker) doc["reader"] = state().reader;
    for (auto& item : document.items())
        doc[item.key()] = item.value();
    // File names need not be UTF-8; a document must stay parseable all the same.
    write(doc.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
    std::lock_guard<std::mutex> lock(writing());
    std::fflush(stdout);
}

// Has to be made on the thread that prints, as the state is bound to the constructing thread, and
// after the main state has its mode and action.
Worker::Worker(const std::string& prefix, const std::string& reader) {
    State* s = new State;
    s->mode = main_state().mode;
    s->action = main_state().action;
    s->worker = true;
    s->prefix = prefix;
    s->reader = reader;
    worker_state = s;
}

Worker::~Worker() {
    // Must run on the thread that made the Worker, whose state it frees. Text still lacking its
    // line end is written first.
    State* s = worker_state;
    worker_state = nullptr;
    if (s != nullptr && !s->pending.empty() && s->mode != Mode::json)
        write(s->prefix + s->pending + "\n");
    delete s;
}

Capture::Capture() {
    State* s = new State;
    // Text mode whatever the main state uses, so emit() writes nothing here; the worker flag makes
    // print() and line() gather lines.
    s->mode = Mode::text;
    s->worker = true;
    s->capture = true;
    worker_state = s;
}

Capture::~Capture() {
    State* s = worker_state;
    worker_state = nullptr;
    delete s;
}

std::vector<std::string> Capture::take() {
    State& s = state();
    // A line not yet ended is taken as a whole one, so text printed afterwards starts a new line.
    if (!s.pending.empty()) write_lines(s, true);
    std::vector<std::string> lines;
    lines.swap(s.kept);
    return lines;
}

// Takes the fullest layout that fits: bar with all figures, figures alone, only the first figure,
// then the cut head.
std::string terminal_line(const Step& step, long long rate, long long seconds_left, int columns,
                          const std::string& label) {
    const size_t width = static_cast<size_t>(std::max(columns - 1, 1));
    long long percent = percent_of(step);
    std::string head = label.empty() ? "" : label + " ";
    head += printf_text("%3lld%%", percent);
    // The speed first, then the time left: what a narrow terminal keeps longest.
    std::string first, second;
    if (step.unit == Unit::bytes) {
        first = rate >= 0 ? printf_text("%6.1f KB/s", static_cast<double>(rate) / 1024)
                          : printf_text("%6s KB/s", "--");
        std::string left = seconds_left >= 0 ? clock_text(seconds_left) : "--:--";
        // TRANSLATORS: the time a transfer still needs, as "5:42"; keep it short.
        second = "  " + printf_text(gettext("%s left"), left.c_str());
    } else {
        // While waiting, the time shown stops at the total; the closing figure shows the real
        // time, even beyond it.
        first = clock_text(step.last ? step.done : std::min(step.done, step.total));
        second = " / " + clock_text(step.total);
    }
    std::string tail = first + second;
    std::string drawn;
    size_t fixed = width_of(head) + width_of(tail) + 4; // " [", "] "
    // The bar needs at least 4 cells. At 80 columns, " 37%" (4) and "  25.0 KB/s  5:42 left" (22)
    // make 30 fixed characters, leaving 49 cells of which 18 are filled.
    if (width >= fixed + 4) {
        size_t bar = width - fixed;
        size_t filled = bar * static_cast<size_t>(percent) / 100;
        drawn =
            head + " [" + std::string(filled, '#') + std::string(bar - filled, '-') + "] " + tail;
    } else if (width_of(head) + 1 + width_of(tail) <= width) {
        drawn = head + " " + tail;
    } else if (width_of(head) + 1 + width_of(first) <= width) {
        drawn = head + " " + first;
    } else {
        drawn = cut(head, width);
    }
    // No layout exceeds the width, so the subtraction cannot wrap; the blanks cover what a longer
    // earlier drawing left.
    return drawn + std::string(width - width_of(drawn), ' ');
}

// The leading :: reaches the global function; without it this one would call itself.
const char* result_key(int code) { return ::result_key(code); }

} // namespace output
