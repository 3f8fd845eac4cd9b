#include "messages/Messages.h"

#include "messages/Console.h"

void print_error(int code) {
    output::result(code);
    const result_row_t* row = result_row(code);
    if (row != nullptr && row->message != nullptr) console->print(gettext(row->message));
    console->line();
}

void print_success(Success how) {
    output::result(RES_SUCCESS);
    console->print(how == Success::job ? _("Success.") : _("Success!"));
    console->line();
}
