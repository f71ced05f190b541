// Linked into every widget test: the widgets draw offscreen, one pixel per
// point, whatever display the machine has (set before main, so before any
// QApplication exists; a value already in the environment wins); and Qt's
// painting threads are ended before the test program exits, as the
// application's own end does.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/widgets/shell/QtPoolThreads.hpp"

namespace {

const bool offscreen = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_SCALE_FACTOR", "1", 0);
    return true;
}();

class QtPoolEnd : public ::testing::Environment {
public:
    void TearDown() override { ferrow::QtPoolThreads::end(); }
};

[[maybe_unused]] ::testing::Environment* const qtPoolEnd = ::testing::AddGlobalTestEnvironment(new QtPoolEnd);

}  // namespace
