#include "shell/ErrorName.h"

#include <typeinfo>

#include "net/IdTCPServer.h"
#include "platform/TypeName.h"
#include "serial/ConsoleLog.h"

std::string ErrorTypeName(const std::exception& error) {
  if (const auto* named = dynamic_cast<const EIdException*>(&error)) return named->ClassName();
  if (dynamic_cast<const EInOutError*>(&error) != nullptr) return "EInOutError";
  return platform::TypeName(typeid(error));
}
