#pragma once
// Control functions of the fake libudev used by the HID tests.

extern "C" {
void fakeudev_reset();
void fakeudev_add_node(const char* syspath, const char* devnode, int hasUsbParent, const char* idVendor,
                       const char* idProduct, const char* bcdDevice, const char* serial, const char* manufacturer,
                       const char* product);
void fakeudev_remove_node(const char* syspath);
int fakeudev_queue_event(const char* action, const char* syspath);
int fakeudev_live_objects();
int fakeudev_monitor_fd();
}
