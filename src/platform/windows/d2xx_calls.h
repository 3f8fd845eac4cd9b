// The calls of FTDI's D2XX library as kelv uses them, declared by this project
// from FTDI's programmer's guide. The types are the project's own: on 64-bit
// Windows ULONG and DWORD are both 32 bits, FT_HANDLE a pointer.
#pragma once

#include "platform/api/ftd2xx.h"

// The library's calling convention (the only one on x64, but say it).
#define KELV_D2XX_CALL __stdcall

namespace d2xx {

using Open = FT_STATUS(KELV_D2XX_CALL*)(int device, FT_HANDLE* handle);
using OpenEx = FT_STATUS(KELV_D2XX_CALL*)(void* arg, DWORD flags, FT_HANDLE* handle);
using Close = FT_STATUS(KELV_D2XX_CALL*)(FT_HANDLE handle);
using SetBaudRate = FT_STATUS(KELV_D2XX_CALL*)(FT_HANDLE handle, ULONG baud);
using SetLatencyTimer = FT_STATUS(KELV_D2XX_CALL*)(FT_HANDLE handle, UCHAR milliseconds);
using SetDataCharacteristics = FT_STATUS(KELV_D2XX_CALL*)(FT_HANDLE handle, UCHAR word_length,
                                                          UCHAR stop_bits, UCHAR parity);
using SetTimeouts = FT_STATUS(KELV_D2XX_CALL*)(FT_HANDLE handle, ULONG read_ms, ULONG write_ms);
using SetChars = FT_STATUS(KELV_D2XX_CALL*)(FT_HANDLE handle, UCHAR event_char, UCHAR event_enabled,
                                            UCHAR error_char, UCHAR error_enabled);
using Write = FT_STATUS(KELV_D2XX_CALL*)(FT_HANDLE handle, void* buffer, DWORD bytes,
                                         DWORD* written);
using GetQueueStatus = FT_STATUS(KELV_D2XX_CALL*)(FT_HANDLE handle, DWORD* queued);
using Read = FT_STATUS(KELV_D2XX_CALL*)(FT_HANDLE handle, void* buffer, DWORD bytes, DWORD* read);
using GetModemStatus = FT_STATUS(KELV_D2XX_CALL*)(FT_HANDLE handle, ULONG* status);
using CreateDeviceInfoList = FT_STATUS(KELV_D2XX_CALL*)(DWORD* devices);
using GetDeviceInfoDetail = FT_STATUS(KELV_D2XX_CALL*)(DWORD index, DWORD* flags, DWORD* type,
                                                       DWORD* id, DWORD* location, void* serial,
                                                       void* description, FT_HANDLE* handle);
using GetLibraryVersion = FT_STATUS(KELV_D2XX_CALL*)(DWORD* version);

// FT_GetDeviceInfoDetail's buffers and flags.
constexpr unsigned kSerialBytes = 16;
constexpr unsigned kDescriptionBytes = 64;
constexpr DWORD kFlagOpened = 1; // another program has the device open

} // namespace d2xx
