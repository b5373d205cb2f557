#include "utils/sender/sender.h"
