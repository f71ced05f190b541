#pragma once
// The named unit of a device family lives with the camera index facts that
// carry it (metadata/DeviceRecord.hpp).
#include "metadata/DeviceRecord.hpp"
