#pragma once

#include <string>
#include <typeinfo>

namespace platform {

// The readable name of a type ("EIdSocketError", "std::runtime_error").
std::string TypeName(const std::type_info& type);

}  // namespace platform
