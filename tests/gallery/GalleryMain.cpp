// ferrow-gallery [--out FOLDER] [--only PREFIX] [--scale FACTOR]: draws every
// registered page to PNG files and exits non-zero when a picture's checks
// fail. At a scale factor (QT_SCALE_FACTOR, 1 unless given) the screen has
// as many more pixels, so every window is laid out as at 1 and drawn
// sharper; the checks' sizes and places are scaled to match.

#include <QApplication>
#include <QDir>
#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/shell/QtPoolThreads.hpp"
#include "gallery/Gallery.hpp"

namespace ferrow::gallery {
const std::map<std::string, Page>& registeredPages();
}

int main(int argc, char** argv) {
    std::string out = "gallery";
    std::string only;
    double scale = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc) out = argv[++i];
        else if (arg == "--only" && i + 1 < argc) only = argv[++i];
        else if (arg == "--scale" && i + 1 < argc) scale = std::clamp(std::atof(argv[++i]), 1.0, 4.0);
    }
    // A screen large enough for every window at the size it wants (the
    // main window fits itself to the screen's room).
    const QString screens = QDir::temp().filePath(QString("ferrow-gallery-screen-%1.json").arg(::getpid()));
    {
        QFile file(screens);
        if (file.open(QIODevice::WriteOnly))
            file.write(QString(R"({"screens": [{"name": "gallery", "x": 0, "y": 0, "width": %1, "height": %2, "logicalDpi": 96}]})")
                           .arg(std::lround(1920 * scale))
                           .arg(std::lround(1200 * scale))
                           .toUtf8());
    }
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).toUtf8());
    // The factor asked for, whatever the machine's screen says.
    qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
    if (scale == 1) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    else qunsetenv("QT_ENABLE_HIGHDPI_SCALING");
    QApplication app(argc, argv);
    QFile::remove(screens);
    ferrow::applyAppStyle(app, ferrow::referenceBodyPoints);

    ferrow::gallery::Context context(out);
    for (const auto& [name, page] : ferrow::gallery::registeredPages()) {
        if (!only.empty() && name.rfind(only, 0) != 0) continue;
        page(context);
    }
    for (const auto& f : context.failures()) std::cerr << "FAIL " << f << "\n";
    std::cout << context.written().size() << " picture(s) in " << out << ", " << context.failures().size()
              << " failure(s)\n";
    ferrow::QtPoolThreads::end();
    return context.failures().empty() ? 0 : 1;
}
