// Points a predefined registry root of this process (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE) at a
// fresh key of its own, so that a test starts from an empty registry, cannot disturb the real
// keys of the prefix, and leaves nothing behind.
#pragma once

#include <windows.h>

#include <string>

namespace tolvarin::test {

class RegistryRedirect {
 public:
  RegistryRedirect(HKEY root, const std::wstring& name)
      : m_root(root), m_path(L"Software\\TolvarinTests\\" + name + L"-" + std::to_wstring(::GetCurrentProcessId())) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
    ::RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &m_key, nullptr);
    m_redirected = m_key && ::RegOverridePredefKey(m_root, m_key) == ERROR_SUCCESS;
  }
  ~RegistryRedirect() {
    ::RegOverridePredefKey(m_root, nullptr);
    if (m_key) ::RegCloseKey(m_key);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
  }
  RegistryRedirect(const RegistryRedirect&) = delete;
  RegistryRedirect& operator=(const RegistryRedirect&) = delete;

  bool Active() const { return m_redirected; }

 private:
  HKEY m_root;
  std::wstring m_path;
  HKEY m_key = nullptr;
  bool m_redirected = false;
};

}  // namespace tolvarin::test
