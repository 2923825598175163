// The instance guard of the win32 backend against a guard it may not open.
#include <gtest/gtest.h>

#include <string>

#include "platform/InstanceGuard.h"
#include "platform/win32/Windows.h"

namespace {

// A guard made by another user or by an elevated instance refuses us every
// access: the name is taken, so an instance runs, and this one must not
// start beside it. Played here by a mapping whose access list is empty.
TEST(Win32InstanceGuardTest, GuardThatRefusesAccessMeansAnInstanceRuns) {
  const std::string name = "combridge-test-denied-" + std::to_string(::GetCurrentProcessId());
  SECURITY_DESCRIPTOR descriptor{};
  ASSERT_TRUE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ACL emptyList{};
  ASSERT_TRUE(::InitializeAcl(&emptyList, sizeof emptyList, ACL_REVISION));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&descriptor, TRUE, &emptyList, FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  const platform::win32::UniqueHandle other(::CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READONLY,
                                                                 0, 32, platform::win32::Utf8ToWide(name).c_str()));
  ASSERT_TRUE(other.valid());
  // The premise: this system does refuse us the object.
  ASSERT_EQ(::OpenFileMappingW(FILE_MAP_READ, FALSE, platform::win32::Utf8ToWide(name).c_str()), nullptr);
  ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  EXPECT_EQ(platform::AcquireInstanceGuard(name), platform::InstanceGuardResult::AlreadyRunning);
}

// A name that another kind of object holds is no guard of ours: the guard
// cannot be set up, which is not an instance running.
TEST(Win32InstanceGuardTest, NameHeldByAnotherKindOfObjectIsAFailure) {
  const std::string name = "combridge-test-event-" + std::to_string(::GetCurrentProcessId());
  const platform::win32::UniqueHandle event(
      ::CreateEventW(nullptr, TRUE, FALSE, platform::win32::Utf8ToWide(name).c_str()));
  ASSERT_TRUE(event.valid());
  EXPECT_EQ(platform::AcquireInstanceGuard(name), platform::InstanceGuardResult::Failed);
}

}  // namespace
