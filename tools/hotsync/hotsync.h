// The HotSync host: runs a conduit against an emulated Palm handheld, and
// shows what a handheld holds.
#pragma once

#include <string>
#include <vector>

struct HotSyncOptions {
  std::string device;   // the device folder
  std::string user;     // HotSync user name, at most 255 bytes
  bool modem = false;   // connection kind: modem, else direct cable
  std::string conduit;  // path of the conduit shared library
  // Failures to inject into the Sync Manager: "operation:n:code".
  std::vector<std::string> failures;
};

// Loads the conduit, asks its name and information, fills the HotSync
// properties, runs OpenConduit and prints the HotSync log. Returns the exit
// status: 0 when the conduit's result is 0, else the result's low byte (1
// when that byte is 0); 1 when the conduit cannot be run at all.
int RunHotSync(const HotSyncOptions& options);

// The conduit beside this program, or the one built with it.
std::string DefaultConduitPath();

// Prints the databases and preferences of a device; 1 when one is unreadable.
int ListDevice(const std::string& device);
// Prints one database with its records decoded; 1 when it cannot be read.
int DumpDatabase(const std::string& device, const std::string& name);
