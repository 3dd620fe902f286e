#include "ui/kit/UiStyleManager.h"
