// A USB device's strings as the kernel has them in sysfs: readable by every
// user, where libusb would have to open the device.
#pragma once

#include <libusb.h>

#include <string>

// `attribute` is "manufacturer", "product" or "serial"; empty when there is none.
std::string usb_sysfs_string(libusb_device* device, const char* attribute);
