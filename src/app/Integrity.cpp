#include "app/Integrity.h"
