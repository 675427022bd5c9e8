#pragma once
// The owner of one device of the network device plug-in and of everything that device needs
// (its connection, its call handle). The plug-in keeps one per device of its last scan.

#include "audio/TunvikIo.h"

namespace halvo::halvoio {

class DeviceSession {
public:
    /** Destroys the device and what it owns; device pointers handed out become invalid. */
    virtual ~DeviceSession() = default;
    /** The owned device; valid while the session lives. */
    virtual tunvik_io::Device* getDevice() = 0;
};

} // namespace halvo::halvoio
