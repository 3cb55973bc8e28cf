#include "handheld/db/db.h"
#include "handheld/shell/base/base.h"
