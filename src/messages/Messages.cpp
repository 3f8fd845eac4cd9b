#include "messages/Messages.h"

#include "messages/Console.h"

void print_error(int code) {
    output::result(code);
    const char* message = nullptr;
    switch (code) {
    case RES_SUCCESS: message = N_(">Success!"); break;
    case RES_FAILURE: message = N_(">Operation failure."); break;
    case RES_CANCELED: message = N_(">Canceled."); break;
    case RES_TIMEOUT: message = N_(">Timeout!"); break;
    case RES_FILE_OPEN: message = N_(">Error opening file."); break;
    case RES_FILE_WRITE: message = N_(">File write error."); break;
    case RES_FILE_READ: message = N_(">File read error."); break;
    case RES_SEND: message = N_(">Error sending data to device."); break;
    case RES_PORT_OPEN: message = N_(">Error opening COM port."); break;
    case RES_FILE_SIZE: message = N_(">Bad file size."); break;
    default: break;
    }
    if (message != nullptr) console->print(gettext(message));
    console->line();
}
