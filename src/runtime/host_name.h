#pragma once
// The name of this machine, as gethostname() gives it.
//
//   bool local = host == localHostName();

#include <string>

namespace sky {

// Empty when it cannot be had.
std::string localHostName();

}  // namespace sky
