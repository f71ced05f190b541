#pragma once
// The zone type lives with the other building blocks now.
#include "foundation/TimeZone.hpp"
