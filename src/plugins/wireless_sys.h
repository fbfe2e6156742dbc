// The system calls of the wireless plugin: its datagram socket and the wireless-extensions
// requests on it. The plugin uses the real ones; tests answer the requests themselves.
#pragma once

struct iwreq;

struct WirelessSystem {
    int (*open_socket)();                                    // socket(AF_INET, SOCK_DGRAM, 0)
    int (*close_socket)(int fd);
    int (*ioctl)(int fd, unsigned long request, iwreq* data);  // -1 with errno on failure
};

// Installs a table (null: the real one); returns the one it replaces.
const WirelessSystem* wireless_set_system(const WirelessSystem* system);
