// Maintenance commands of the photo-frame library: full-screen writes, controller memory,
// applets, the Intel HEX loader and the serial flash. The daemon uses none of them.
#pragma once

#include "dpf/dpf.h"

// Frame of the last load_applet; dpf_copy sends through it.
extern DpfDevice* applet_device;

// length bytes of pixels from the top left corner; counted in 16-bit units from 64 KB on.
int write_screen(DpfDevice* device, const unsigned char* buffer, int length);
int write_screen_full(DpfDevice* device, const unsigned char* buffer);  // width*height*2 bytes
// At most 255 bytes of controller memory (the block has one length byte).
int read_blk(DpfDevice* device, unsigned char* buffer, int address, int length);
// Any length, in blocks of 64 bytes.
int read_mem(DpfDevice* device, unsigned char* buffer, int address, int length);
// To controller memory through applet_device; DPF_ERR_IO before any load_applet.
int dpf_copy(int address, const unsigned char* data, int length);
int exec_applet(DpfDevice* device, int address);
int send_ff_cmd(DpfDevice* device, const unsigned char code[2]);

// Reads an Intel HEX file. target null: every data record goes to controller memory through
// dpf_copy; otherwise to target at (address - base), within target_size bytes. *size in: the
// most data bytes accepted; out: the data bytes counted. 1 on success, else a negative code.
int load_ihx(const char* path, unsigned char* target, int target_size, int* size, int base);
// The file's records at 0x800 and above go to controller memory from address 0.
int load_applet(DpfDevice* device, const char* path);

// Flash commands. Addresses and lengths are 24 bits.
int flash_cmd(DpfDevice* device, int opcode, int count, int argument);
int flash_read(DpfDevice* device, unsigned char* buffer, int address, int length);
int flash_write_page(DpfDevice* device, const unsigned char* buffer, int address, int length);
// Pages of 4096 bytes: the buffer must hold count rounded up to the next 4096.
int flash_write(DpfDevice* device, const unsigned char* buffer, int address, int count);
int flash_erase(DpfDevice* device, int address);  // the sector at address
int flash_probe(DpfDevice* device, unsigned char id[3]);  // manufacturer, type, capacity
// Rewrites the 64 KB sector that holds address with the file's bytes laid over it.
int flash_patch_ihx(DpfDevice* device, int base, int address, const char* path);
