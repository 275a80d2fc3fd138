// The MERIDOX vocabulary: the command codes that setMERIDOXCommand carries to the device and
// the results of the five calls. One list for the library, meridox-sim, the program and the
// tests. meridox.h repeats them as macros for C callers; the checks below keep both lists equal.
#pragma once

#include <cstdint>

#include "meridox/meridox.h"

namespace meridox {

// Command codes (PROTOCOL.md lists what the device does with each one).
enum CommandCode : std::uint16_t {
  kEndSession = 2,         // ends any stream, the display back to idle
  kRetryLevel = 31,        // text1: 50 x the interrupted passes; shortens the DATA frames
  kOpenTransfer = 32,      // text1: the start index; the value comes back as the record count
  kDeleteMemory = 33,      // every record
  kResetSession = 106,     // ends any stream, every setting back to its default
  kClearDisplay = 123,     // a connect attempt is over
  kPowerOffDelay = 131,    // minutes, 0 = the device's own
  kRecordsPerFrame = 143,  // records in one DATA frame
  kReceiveTimeout = 152,   // ms after which the device drops a partial host frame
  kAnswerDeadline = 193,   // ms the device may take to fetch a record before it says "not ready"
  kDisplayState = 211,     // a DisplayState
};

// The values of kDisplayState; the device shows any other value as a number.
enum DisplayState : std::int32_t {
  kDisplayTransferPrepared = 10,  // transfer being prepared
  kDisplayTransferRunning = 5,    // transfer running
};

// kRetryLevel's level rises by this step with each interrupted pass; from one step on the device
// sends half its records per frame, from two a quarter, from three an eighth.
constexpr std::int32_t kRetryLevelStep = 50;

// The session the program sets up before each transfer, whatever the device's defaults, and the
// value it gives kRetryLevel, which the device ignores.
constexpr std::int32_t kSessionAnswerDeadlineMs = 200;
constexpr std::int32_t kSessionRecordsPerFrame = 10;
constexpr std::int32_t kSessionReceiveTimeoutMs = 200;
constexpr std::int32_t kRetryLevelValue = 1;

// The commands that end a running stream on both sides.
constexpr bool EndsStream(int code) {
  return code == kEndSession || code == kOpenTransfer || code == kDeleteMemory || code == kResetSession;
}

// Results. 1 to 4 also travel in the device's RESULT frame; the negative ones are the library's.
enum ResultCode : std::int32_t {
  kOk = 1,
  kNotReady = 2,        // getMERIDOXData: the record is not ready yet
  kUnknownCommand = 3,  // the device does not know the command
  kBadArgument = 4,     // the device refused the command's value or text; the setting stays
  kErrArgument = -1,
  kErrNotOpen = -2,
  kErrOpen = -3,
  kErrTimeout = -4,
  kErrPort = -5,
  kErrNoRecord = -6,
  kErrDevice = -7,
  kErrInternal = -8,
  kErrDenied = -9,
  kErrInUse = -10,
};

static_assert(kEndSession == MERIDOX_CMD_END_SESSION);
static_assert(kRetryLevel == MERIDOX_CMD_RETRY_LEVEL);
static_assert(kOpenTransfer == MERIDOX_CMD_OPEN_TRANSFER);
static_assert(kDeleteMemory == MERIDOX_CMD_DELETE_MEMORY);
static_assert(kResetSession == MERIDOX_CMD_RESET_SESSION);
static_assert(kClearDisplay == MERIDOX_CMD_CLEAR_DISPLAY);
static_assert(kPowerOffDelay == MERIDOX_CMD_POWER_OFF_DELAY);
static_assert(kRecordsPerFrame == MERIDOX_CMD_RECORDS_PER_FRAME);
static_assert(kReceiveTimeout == MERIDOX_CMD_RECEIVE_TIMEOUT);
static_assert(kAnswerDeadline == MERIDOX_CMD_ANSWER_DEADLINE);
static_assert(kDisplayState == MERIDOX_CMD_DISPLAY_STATE);

static_assert(kOk == MERIDOX_OK);
static_assert(kNotReady == MERIDOX_NOT_READY);
static_assert(kUnknownCommand == MERIDOX_UNKNOWN_COMMAND);
static_assert(kBadArgument == MERIDOX_BAD_ARGUMENT);
static_assert(kErrArgument == MERIDOX_ERR_ARGUMENT);
static_assert(kErrNotOpen == MERIDOX_ERR_NOT_OPEN);
static_assert(kErrOpen == MERIDOX_ERR_OPEN);
static_assert(kErrTimeout == MERIDOX_ERR_TIMEOUT);
static_assert(kErrPort == MERIDOX_ERR_PORT);
static_assert(kErrNoRecord == MERIDOX_ERR_NO_RECORD);
static_assert(kErrDevice == MERIDOX_ERR_DEVICE);
static_assert(kErrInternal == MERIDOX_ERR_INTERNAL);
static_assert(kErrDenied == MERIDOX_ERR_DENIED);
static_assert(kErrInUse == MERIDOX_ERR_IN_USE);

}  // namespace meridox
