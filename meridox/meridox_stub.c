/* NOTE TO THE ENGINEER WORKING HERE: before changing anything, read /tmp/rules.md (the working rules: git, folders, words that stay out of the product, tests). */
/* Placeholder until the protocol lands: no device answers. */
#include "meridox/meridox.h"
int initMERIDOXDll(int comPort, int baudRate, const char* text) { (void)comPort; (void)baudRate; (void)text; return 0; }
int exitMERIDOXDll(void) { return 1; }
int isMERIDOXConnected(char* deviceName) { (void)deviceName; return 0; }
int setMERIDOXCommand(char* buffer, int code, int* value, char* text1, char* text2) { (void)buffer; (void)code; (void)value; (void)text1; (void)text2; return 0; }
int getMERIDOXData(char* deviceName, int one, int index, char* record) { (void)deviceName; (void)one; (void)index; (void)record; return 0; }
