#pragma once
// The freedesktop file manager as seen on the session bus: whoever owns the
// name org.freedesktop.FileManager1.
//
//   auto bus = FileManagerBus::connect();           // nullopt: no session bus
//   if (auto owner = bus->owner()) use(owner->processId);
//
// Every call is synchronous and bounded by kCallTimeoutMs. Lives on the thread
// that made it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/glib/glib_ptr.h"

namespace sky {

struct FileManagerOwner {
  std::string uniqueName;  // ":1.42"
  int32_t processId = -1;
};

// Window object path -> the locations (URIs) it shows, in the owner's order.
using OpenWindowLocations = std::vector<std::pair<std::string, std::vector<std::string>>>;

class FileManagerBus {
 public:
  static constexpr int kCallTimeoutMs = 5000;

  // nullopt when no session bus is known or it does not answer within
  // kCallTimeoutMs; never starts one (session_bus.h).
  static std::optional<FileManagerBus> connect();

  // The current owner of the name; nullopt when nobody owns it.
  std::optional<FileManagerOwner> owner();

  // The owner's OpenWindowsWithLocations property; nullopt when it cannot be
  // read or has another type.
  std::optional<OpenWindowLocations> openWindowsWithLocations(const FileManagerOwner& owner);

 private:
  explicit FileManagerBus(GDBusConnectionPtr connection) : connection_(std::move(connection)) {}

  GDBusConnectionPtr connection_;
};

}  // namespace sky
