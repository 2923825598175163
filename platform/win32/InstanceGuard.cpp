#include "platform/InstanceGuard.h"

#include "platform/win32/Windows.h"

namespace platform {

InstanceGuardResult AcquireInstanceGuard(const std::string& name) {
  // A named file-mapping object backed by the paging file, in this session's
  // namespace. Its handle is never closed: the object lives exactly as long
  // as the process, however the process ends.
  const std::wstring wideName = win32::Utf8ToWide(name);
  const HANDLE mapping =
      ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 32, wideName.c_str());
  const DWORD error = ::GetLastError();
  if (mapping == nullptr) {
    // The name asks for the existing object, and an object made by another
    // user or by an elevated instance refuses us access: that instance runs.
    return error == ERROR_ACCESS_DENIED ? InstanceGuardResult::AlreadyRunning : InstanceGuardResult::Failed;
  }
  return error == ERROR_ALREADY_EXISTS ? InstanceGuardResult::AlreadyRunning : InstanceGuardResult::OnlyInstance;
}

}  // namespace platform
