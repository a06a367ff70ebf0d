#pragma once
// asio reports the errno of a failed call in a category of its own, which
// std::generic_category() (and so shortageOf()) does not recognise.
//
//   try { ... } catch (const std::system_error& e) { throw withGenericErrno(e); }

#include <asio/error.hpp>
#include <system_error>

namespace sky {

// The same failure with asio's system errors (errno values) made generic
// ones; any other error as it is.
inline std::system_error withGenericErrno(const std::system_error& e) {
  if (e.code().category() != asio::error::get_system_category()) return e;
  return std::system_error(e.code().value(), std::generic_category(), e.what());
}

}  // namespace sky
