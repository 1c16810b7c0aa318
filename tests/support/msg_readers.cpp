#include "support/msg_readers.h"
