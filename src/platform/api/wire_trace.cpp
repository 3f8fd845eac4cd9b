/*
 * Writes timestamped lines to a single process-wide trace stream. begin installs the stream and
 * restarts the time count; call formats a configuration call and passes it to line, which writes
 * under the mutex that begin also takes. Without a stream, line and call do nothing.
 */
#include "platform/api/wire_trace.h"
#include "platform/api/transcript_line.h"

#include <chrono>
#include <mutex>

namespace wire_trace {

namespace {

struct Trace {
    std::mutex mutex;
    std::FILE* file = nullptr;
    std::chrono::steady_clock::time_point start;
};
Trace& trace() {
    static Trace t;
    return t;
}

} // namespace

void begin(std::FILE* file) {
    Trace& t = trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.file != nullptr) std::fclose(t.file);
    t.file = file;
    t.start = std::chrono::steady_clock::now();
}

bool tracing() { return trace().file != nullptr; }

void line(char kind, const std::string& text, const void* bytes, size_t n) {
    Trace& t = trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.file == nullptr) return;
    // Read under the lock, so that times in the file follow the order of its lines.
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - t.start)
                  .count();
    write_transcript_line(t.file, us, kind, text, static_cast<const uint8_t*>(bytes), n);
}

void call(const char* call, std::initializer_list<unsigned long> args) {
    if (!tracing()) return;
    std::string text = call;
    for (unsigned long a : args)
        text += " " + std::to_string(a);
    line('C', text, nullptr, 0);
}

} // namespace wire_trace
