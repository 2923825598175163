#include "shell/ErrorName.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "net/IdTCPServer.h"
#include "serial/ConsoleLog.h"

std::string ErrorTypeName(const std::exception& error) {
  if (const auto* named = dynamic_cast<const EIdException*>(&error)) return named->ClassName();
  if (dynamic_cast<const EInOutError*>(&error) != nullptr) return "EInOutError";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(error).name());
}
