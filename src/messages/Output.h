// The one place a run's output goes through, chosen once at start-up:
//
//   text      standard output as it has always been: texts, and the transfers'
//             figures ("37%\r") exactly as they were. A pipe gets this.
//   terminal  the same texts, with the figures drawn as one line that fits the
//             terminal: percentage, bar, KB/s and time left.
//   json      JSON Lines and nothing else: the texts are dropped, progress
//             becomes {"event":"progress"} documents (a few a second) and the
//             run ends with one {"event":"result"} document (docs/json.md).
//
// Texts: print() and line(), which Console forwards to. Figures: progress(),
// from the front end's observer of the engine's progress. Outcome: the result
// messages call result() with each code they report, the last one is the
// run's; the action entries add what they know with field(); main calls
// finish() once, which writes the result document. An action that lists
// things (one line per item) emits one document per item with
// emit({{"event", "<item>"}, ...}) and still ends with the result; its keys go
// into docs/json.md.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace output {

enum class Mode { text, terminal, json };

// What a job's progress counts: bytes moved, or seconds waited for the device.
enum class Unit { bytes, seconds };

struct Step {
    long long done;
    long long total;
    Unit unit;
    bool last; // the job's closing figure
};

// -json gives json; otherwise terminal when standard output is one, else text.
Mode detect(bool json);
void choose(Mode mode);
Mode mode();

void print(const std::string& text);
void line();

// `figure` is what text mode prints for this step, byte for byte (it may be
// empty: nothing new to show).
void progress(const std::string& figure, const Step& step);
// For a run of several transfers (a backup read, the action's own, a verify
// read): which one the progress that follows belongs to, shown as "pass 2 of
// 3" and given as "pass" and "passes" in the JSON documents. 0 for none.
void pass(int number, int of);

// The action the documents describe, by its English name without dashes.
void action(const std::string& name);
void result(int code);
void field(const std::string& key, const nlohmann::ordered_json& value);
// Writes the result document in json mode; once per run, later calls do nothing.
void finish();
// For an action that runs others one after another: the code (also as
// "message") and the fields gathered since the last call, and a fresh start.
nlohmann::ordered_json take_result();
// Writes a document other than the result ("schema" added); json mode only.
void emit(const nlohmann::ordered_json& document);

// A worker thread of a station of readers, for its lifetime: a result and
// fields of its own (take_result), each line written whole with `prefix`
// before it, every document naming `reader`. Its progress is given only as
// documents: the figures of several readers cannot share one line.
class Worker {
public:
    Worker(const std::string& prefix, const std::string& reader);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
};

// A thread's texts kept instead of printed, for its lifetime: a front end
// that shows the command line's words elsewhere. Each line is kept whole;
// the progress figures are dropped, and the result and fields are its own
// (take_result).
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    // The lines so far, without their line ends, and a fresh start.
    std::vector<std::string> take();
};

// The terminal's line for a step, exactly `columns` - 1 characters wide so it
// never wraps. `rate` is bytes (or nothing) per second, below 0 when unknown;
// `seconds_left` below 0 when unknown.
std::string terminal_line(const Step& step, long long rate, long long seconds_left, int columns,
                          const std::string& label);
// The stable English key of a result code ("timeout"), for the documents.
const char* result_key(int code);

} // namespace output
