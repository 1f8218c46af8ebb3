#include "tests/services/pc_engine_devices_fixture.h"
