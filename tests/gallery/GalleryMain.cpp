// ferrow-gallery [--out FOLDER] [--only PREFIX]: draws every registered page
// to PNG files and exits non-zero when a picture's checks fail.

#include <QApplication>

#include <iostream>
#include <map>
#include <string>

#include "app/mainwindow/widgets/AppStyle.hpp"
#include "gallery/Gallery.hpp"

namespace ferrow::gallery {
const std::map<std::string, Page>& registeredPages();
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // One pixel per point, whatever the machine's screen says.
    qputenv("QT_SCALE_FACTOR", "1");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    std::string out = "gallery";
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc) out = argv[++i];
        else if (arg == "--only" && i + 1 < argc) only = argv[++i];
    }
    QApplication app(argc, argv);
    ferrow::applyAppStyle(app);

    ferrow::gallery::Context context(out);
    for (const auto& [name, page] : ferrow::gallery::registeredPages()) {
        if (!only.empty() && name.rfind(only, 0) != 0) continue;
        page(context);
    }
    for (const auto& f : context.failures()) std::cerr << "FAIL " << f << "\n";
    std::cout << context.written().size() << " picture(s) in " << out << ", " << context.failures().size()
              << " failure(s)\n";
    return context.failures().empty() ? 0 : 1;
}
