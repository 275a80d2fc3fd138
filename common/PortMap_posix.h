// The Linux port map's parts, for the simulator (which creates its link in the same folder) and
// for tests (which read a map from folders of their own).
#pragma once

#include <string>

#include "common/PortMap.h"

namespace tolvarin::posix_ports {

// ${XDG_CONFIG_HOME:-~/.config}/Quenbrook/ports; empty when there is no home folder either
std::string PortsFolder();

// The COM<n> links of portsDir, then the serial devices that sysClassTty lists, named in devDir.
PortMapReading ReadPortMap(const std::string& portsDir, const std::string& sysClassTty, const std::string& devDir);

// The name of the group that owns the file at path (links followed) when the group may read and
// write it: the group database's name, else the number; empty when the file cannot be looked
// at, the group has no such access, or it is the superuser's group (no advice to join that).
std::string OwningGroup(const std::string& path);

// The COM number that map gives the serial device at path (links followed, however spelled:
// /dev/ttyUSB0, a /dev/serial/by-id/ link); 0 when path is no device of the map.
int ComNumberOfDevice(const PortMapReading& map, const std::string& path);

}  // namespace tolvarin::posix_ports
