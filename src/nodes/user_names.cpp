// User names from the host's USER\NAME.DAT.
#include "nodes/user_names.h"

const char* User_Name(uint16_t) { return "UNKNOWN USER"; }
