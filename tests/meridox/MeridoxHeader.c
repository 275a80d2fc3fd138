/* meridox.h as a C program includes it: it compiles as strict C99, and every command code and
   result is an integer constant distinct from the others of its kind (the case labels below
   would not compile otherwise). */
#include "meridox/meridox.h"

int MeridoxIsCommand(int code);
int MeridoxIsResult(int result);

int MeridoxIsCommand(int code) {
  switch (code) {
    case MERIDOX_CMD_END_SESSION:
    case MERIDOX_CMD_RETRY_LEVEL:
    case MERIDOX_CMD_OPEN_TRANSFER:
    case MERIDOX_CMD_DELETE_MEMORY:
    case MERIDOX_CMD_RESET_SESSION:
    case MERIDOX_CMD_CLEAR_DISPLAY:
    case MERIDOX_CMD_POWER_OFF_DELAY:
    case MERIDOX_CMD_RECORDS_PER_FRAME:
    case MERIDOX_CMD_RECEIVE_TIMEOUT:
    case MERIDOX_CMD_ANSWER_DEADLINE:
    case MERIDOX_CMD_DISPLAY_STATE:
      return 1;
    default:
      return 0;
  }
}

int MeridoxIsResult(int result) {
  switch (result) {
    case MERIDOX_OK:
    case MERIDOX_NOT_READY:
    case MERIDOX_UNKNOWN_COMMAND:
    case MERIDOX_BAD_ARGUMENT:
    case MERIDOX_ERR_ARGUMENT:
    case MERIDOX_ERR_NOT_OPEN:
    case MERIDOX_ERR_OPEN:
    case MERIDOX_ERR_TIMEOUT:
    case MERIDOX_ERR_PORT:
    case MERIDOX_ERR_NO_RECORD:
    case MERIDOX_ERR_DEVICE:
    case MERIDOX_ERR_INTERNAL:
    case MERIDOX_ERR_DENIED:
    case MERIDOX_ERR_IN_USE:
      return 1;
    default:
      return 0;
  }
}
