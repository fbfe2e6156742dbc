// Reply reader of the hddtemp plugin: plain text in, result out.
#pragma once

#include <string>
#include <string_view>

// The temperature field of device in a disk temperature daemon's reply (records of five
// fields, each preceded by "|"), "n/a" when the device or its temperature is not in it.
std::string hddtemp_find(std::string_view reply, std::string_view device);
