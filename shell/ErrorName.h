#pragma once

#include <exception>
#include <string>

// The type name that the top-level handler prints before ": " and the
// message: the system's own name for its error types, otherwise the C++
// type name.
std::string ErrorTypeName(const std::exception& error);
