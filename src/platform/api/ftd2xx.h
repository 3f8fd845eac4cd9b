// The D2XX-style calls that USBPort needs, declared by this project. Two
// implementations exist: one on libftdi1 for real devices, one that drives the
// device emulator. Which one a program gets is decided when it is linked.
#pragma once

#include <cstdint>

typedef void* FT_HANDLE;
typedef unsigned long FT_STATUS;
typedef uint32_t DWORD;
typedef unsigned char UCHAR;
typedef uint32_t ULONG;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_OTHER_ERROR = 18,
};

// A transfer call (FT_Write, FT_Read, FT_GetQueueStatus, FT_GetModemStatus)
// on an open handle gives FT_DEVICE_NOT_FOUND once the device has gone away:
// pulled out, or dropped off the bus. Each layer maps what its library says
// then to this one status; the handle stays dead even if the device comes back.

// Line characteristics, in the values the calls take.
enum : UCHAR {
    FT_BITS_8 = 8,
    FT_STOP_BITS_1 = 0,
    FT_PARITY_NONE = 0,
};

// How FT_OpenEx names the device.
enum : DWORD {
    FT_OPEN_BY_SERIAL_NUMBER = 1,
};

// Opens device number `device` (0 is the first FTDI device found).
FT_STATUS FT_Open(int device, FT_HANDLE* handle);
// Opens the first FTDI device whose serial number is the string at `arg`.
FT_STATUS FT_OpenEx(void* arg, DWORD flags, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE handle);
FT_STATUS FT_SetBaudRate(FT_HANDLE handle, ULONG baud);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, UCHAR milliseconds);
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR word_length, UCHAR stop_bits,
                                    UCHAR parity);
// The event character makes the chip send what it holds as soon as that byte
// comes in; the error character is put in place of a byte received damaged.
FT_STATUS FT_SetChars(FT_HANDLE handle, UCHAR event_char, UCHAR event_enabled, UCHAR error_char,
                      UCHAR error_enabled);
// Time-outs in milliseconds; 0 means no limit.
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG read_timeout, ULONG write_timeout);
FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, DWORD bytes, DWORD* written);
// How many received bytes are waiting to be read.
FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD* queued);
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD bytes, DWORD* read);
// The chip's modem and line status; here it tells whether the device is
// still there when nothing has come for a while.
FT_STATUS FT_GetModemStatus(FT_HANDLE handle, ULONG* status);
