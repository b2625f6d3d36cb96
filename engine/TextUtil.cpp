#include "engine/TextUtil.h"
