#include "ui/AppWindow.h"
