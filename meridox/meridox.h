/* The MERIDOX device library: five calls with a C ABI.
   Texts are 8-bit and NUL-terminated; integers and results are 32-bit signed.
   Built as MERIDOXDll.dll on Windows and libmeridox.so on Linux. */
#ifndef MERIDOX_H
#define MERIDOX_H

#ifdef _WIN32
#  ifdef MERIDOX_BUILDING
#    define MERIDOX_API __declspec(dllexport)
#  else
#    define MERIDOX_API __declspec(dllimport)
#  endif
#else
#  define MERIDOX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define MERIDOX_OK 1        /* success */
#define MERIDOX_NOT_READY 2 /* getMERIDOXData: the record is not ready yet */
#define MERIDOX_RECORD_MAX 511 /* longest record text; the buffer holds 512 bytes */

/* A command the device refuses gives the device's own result. */
#define MERIDOX_UNKNOWN_COMMAND 3 /* the device does not know the command */
#define MERIDOX_BAD_ARGUMENT 4    /* the device refused the value or text; the setting stays */

/* Failures (negative, as the calls give them). */
#define MERIDOX_ERR_ARGUMENT (-1)  /* a null buffer, an index below 1, a code out of range */
#define MERIDOX_ERR_NOT_OPEN (-2)  /* no port is open */
#define MERIDOX_ERR_OPEN (-3)      /* the port could not be opened */
#define MERIDOX_ERR_TIMEOUT (-4)   /* the device did not answer in time */
#define MERIDOX_ERR_PORT (-5)      /* the port failed (unplugged, closed under us) */
#define MERIDOX_ERR_NO_RECORD (-6) /* the device holds no record with that number */
#define MERIDOX_ERR_DEVICE (-7)    /* another device answered (name filter) */
#define MERIDOX_ERR_INTERNAL (-8)  /* the library ran out of memory */
#define MERIDOX_ERR_DENIED (-9)    /* initMERIDOXDll: this user may not open the port's device */
#define MERIDOX_ERR_IN_USE (-10)   /* initMERIDOXDll: another program holds the port */

/* Command codes of setMERIDOXCommand. */
#define MERIDOX_CMD_END_SESSION 2         /* ends any stream, the display back to idle */
#define MERIDOX_CMD_RETRY_LEVEL 31        /* text1: decimal level, 50 x the interrupted passes */
#define MERIDOX_CMD_OPEN_TRANSFER 32      /* text1: decimal start index; value out: record count */
#define MERIDOX_CMD_DELETE_MEMORY 33      /* deletes every record */
#define MERIDOX_CMD_RESET_SESSION 106     /* ends any stream, every setting back to its default */
#define MERIDOX_CMD_CLEAR_DISPLAY 123     /* clears the status display */
#define MERIDOX_CMD_POWER_OFF_DELAY 131   /* value: minutes (0 .. 240), 0 = the device's own */
#define MERIDOX_CMD_RECORDS_PER_FRAME 143 /* value: records per frame on the line (1 .. 64) */
#define MERIDOX_CMD_RECEIVE_TIMEOUT 152   /* value: ms after which a partial frame is dropped */
#define MERIDOX_CMD_ANSWER_DEADLINE 193   /* value: ms to fetch a record before "not ready" */
#define MERIDOX_CMD_DISPLAY_STATE 211     /* value: 10 = preparing a transfer, 5 = transferring */

/* Opens the serial port COM<comPort> at baudRate (always 38400). text is unused (empty).
   1 = port opened; MERIDOX_ERR_DENIED or MERIDOX_ERR_IN_USE say why a port that exists could not
   be opened; MERIDOX_ERR_OPEN for any other reason. */
MERIDOX_API int initMERIDOXDll(int comPort, int baudRate, const char* text);

/* Closes whatever is open. Harmless when nothing is. */
MERIDOX_API int exitMERIDOXDll(void);

/* 1 = the device answers. deviceName is the caller's 256-byte name buffer. */
MERIDOX_API int isMERIDOXConnected(char* deviceName);

/* Sends a command. buffer: a caller's buffer (the device-name buffer or a 100-byte scratch
   buffer); value: in/out integer; text1, text2: texts or buffers, NULL where absent.
   MERIDOX_CMD_END_SESSION, _RESET_SESSION, _CLEAR_DISPLAY and _POWER_OFF_DELAY are accepted
   with no port open. */
MERIDOX_API int setMERIDOXCommand(char* buffer, int code, int* value, char* text1, char* text2);

/* Fetches record number index (1-based) into record, a 512-byte buffer, as NUL-terminated text
   of at most 511 bytes. one is always 1. 1 = delivered; 2 = not ready yet; else failure. */
MERIDOX_API int getMERIDOXData(char* deviceName, int one, int index, char* record);

/* The trace of every call and frame, besides the environment variable MERIDOX_TRACE (a file
   name, or empty, "1" or "stderr" for standard error). path, when not NULL, names a file (UTF-8)
   that the trace is appended to from now on, in the variable's place; "" hands the choice back
   to the variable. where, when not NULL, receives where the trace goes: the file's name,
   "stderr", or "" when it is off, NUL-terminated and cut to whereSize bytes.
   1 = the trace is on, 0 = off; MERIDOX_ERR_OPEN when the file cannot be opened (the trace stays
   as it was). Not in libraries before 1.0.4: look it up (dlsym, GetProcAddress) to use it. */
MERIDOX_API int setMERIDOXTrace(const char* path, char* where, int whereSize);

#ifdef __cplusplus
}
#endif

#endif /* MERIDOX_H */
