// The serial line on Windows: the Win32 communications API on \\.\COM<n>.
#include "meridox/Transport.h"

#include <windows.h>

#include <string>

namespace meridox {
namespace {

std::string LastErrorText(const char* what) {
  return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
}

class Win32Transport final : public ITransport {
 public:
  Win32Transport(HANDLE h, std::string name) : h_(h), name_(std::move(name)) {}
  ~Win32Transport() override { CloseHandle(h_); }

  bool Write(const std::uint8_t* data, std::size_t size) override {
    if (current_ == kUnset && !SetTimeouts(0)) return false;  // the write timeouts come with them
    std::size_t done = 0;
    while (done < size) {
      DWORD n = 0;
      if (!WriteFile(h_, data + done, static_cast<DWORD>(size - done), &n, nullptr)) return false;
      if (n == 0) return false;  // the write timeout ran out
      done += n;
    }
    return true;
  }

  int Read(std::uint8_t* buffer, std::size_t max, int timeoutMs) override {
    if (!SetTimeouts(timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0)) return -1;
    DWORD n = 0;
    if (!ReadFile(h_, buffer, static_cast<DWORD>(max), &n, nullptr)) {
      DWORD errors = 0;
      ClearCommError(h_, &errors, nullptr);  // a line error must not block the next read
      return -1;
    }
    return static_cast<int>(n);
  }

  void DiscardInput() override { PurgeComm(h_, PURGE_RXABORT | PURGE_RXCLEAR); }
  std::string Name() const override { return name_; }

 private:
  static constexpr DWORD kUnset = MAXDWORD;

  // ReadIntervalTimeout and ReadTotalTimeoutMultiplier both MAXDWORD with a constant: ReadFile
  // returns as soon as one byte is there, or after the constant with nothing. A constant of 0
  // with the interval MAXDWORD returns at once with what is buffered. Wine's serial driver
  // knows only the second mode and otherwise waits for the full count or the constant: the
  // link therefore asks for no more bytes than complete the frame under way.
  bool SetTimeouts(DWORD readMs) {
    if (readMs == current_) return true;
    COMMTIMEOUTS t{};
    if (readMs == 0) {
      t.ReadIntervalTimeout = MAXDWORD;
      t.ReadTotalTimeoutMultiplier = 0;
      t.ReadTotalTimeoutConstant = 0;
    } else {
      t.ReadIntervalTimeout = MAXDWORD;
      t.ReadTotalTimeoutMultiplier = MAXDWORD;
      t.ReadTotalTimeoutConstant = readMs;
    }
    t.WriteTotalTimeoutMultiplier = 1;  // ~0.26 ms a byte at 38400 baud, rounded up
    t.WriteTotalTimeoutConstant = 1000;
    if (!SetCommTimeouts(h_, &t)) return false;
    current_ = readMs;
    return true;
  }

  HANDLE h_;
  std::string name_;
  DWORD current_ = kUnset;
};

}  // namespace

std::unique_ptr<ITransport> OpenSerialPort(int comPort, int baud, std::string& error, OpenFailure& failure) {
  failure = OpenFailure::kOther;
  if (comPort <= 0 || baud <= 0) {
    error = "bad port or baud rate";
    return nullptr;
  }
  // The \\.\ prefix reaches COM10 and above, which the plain name does not.
  const std::wstring path = L"\\\\.\\COM" + std::to_wstring(comPort);
  const std::string name = "COM" + std::to_string(comPort);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // A COM port opened elsewhere refuses a second handle with "access denied".
    const DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) failure = OpenFailure::kInUse;
    error = LastErrorText(("CreateFileW " + name).c_str());
    return nullptr;
  }
  auto fail = [&](const char* what) {
    error = LastErrorText(what) + " on " + name;
    CloseHandle(h);
    return nullptr;
  };
  SetupComm(h, 16384, 4096);  // a hint only; drivers may keep their own sizes
  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  if (!GetCommState(h, &dcb)) return fail("GetCommState");
  dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(h, &dcb)) {
    // A port without modem lines (Wine's COM port on a pseudo-terminal) refuses DTR and RTS;
    // the data lines are all we need, so try again without touching them.
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!SetCommState(h, &dcb)) return fail("SetCommState");
  }
  PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  DWORD errors = 0;
  ClearCommError(h, &errors, nullptr);
  return std::make_unique<Win32Transport>(h, name);
}

}  // namespace meridox
