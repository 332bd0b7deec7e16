#include "CaptureSource.h"
