#pragma once
// The scratch file lives with the other building blocks now.
#include "foundation/ScratchFile.hpp"
