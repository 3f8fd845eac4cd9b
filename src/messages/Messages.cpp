/*
 * Turns result codes into printed messages: both printing functions first hand the code to
 * output::result, so the outcome is recorded even where no text follows, then print through the
 * console and end the line.
 */
#include "messages/Messages.h"

#include "messages/Console.h"

namespace {

constexpr result_row_t result_rows[] = {
    {RES_SUCCESS, N_(">Success!")},
    {RES_FAILURE, N_(">Operation failure.")},
    {RES_CANCELED, N_(">Canceled.")},
    {RES_TIMEOUT, N_(">Timeout!")},
    {RES_FILE_OPEN, N_(">Error opening file.")},
    {RES_FILE_WRITE, N_(">File write error.")},
    {RES_FILE_READ, N_(">File read error.")},
    {RES_SEND, N_(">Error sending data to device.")},
    {RES_CRC, nullptr},
    {RES_PORT_OPEN, N_(">Error opening COM port.")},
    {RES_FILE_SIZE, N_(">Bad file size.")},
    {RES_DISCONNECTED, N_(">The reader was disconnected.")},
};
static_assert(sizeof(result_rows) / sizeof(result_rows[0]) == 12, "a row for every result code");

} // namespace

const result_row_t* result_row(int code) {
    for (const result_row_t& row : result_rows)
        if (row.code == code) return &row;
    return nullptr;
}

void print_error(int code) {
    output::result(code);
    const result_row_t* row = result_row(code);
    // A code without a row, or RES_CRC with its null message, prints only the line end. The table
    // merely marks its texts, so the translation happens here.
    if (row != nullptr && row->message != nullptr) console->print(gettext(row->message));
    console->line();
}

void print_success(Success how) {
    output::result(RES_SUCCESS);
    console->print(how == Success::job ? _("Success.") : _("Success!"));
    console->line();
}
