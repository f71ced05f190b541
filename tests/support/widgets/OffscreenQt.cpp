// Linked into every widget test: the widgets draw offscreen, one pixel per
// point, whatever display the machine has (set before main, so before any
// QApplication exists; a value already in the environment wins).

#include <cstdlib>

namespace {

const bool offscreen = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_SCALE_FACTOR", "1", 0);
    return true;
}();

}  // namespace
