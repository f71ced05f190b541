/*
 * Keeps the gallery's pages by name and gives them a context that turns widgets or images into
 * checked PNG files. The widget form of shoot shows and settles the widget, grabs it and hands the
 * picture to the image form, which writes it and runs the size and pixel checks. A failure is
 * stored as text and the work goes on, so one bad picture does not hide the next.
 */
#include "gallery/Gallery.hpp"
#include "gallery/Legibility.hpp"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLayout>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <map>

namespace ferrow::gallery {

namespace {

// A function-local static is built at the first call, which matters because pages register from
// static initialisers in other source files, in no fixed order against this one.
std::map<std::string, Page>& pages() {
    static std::map<std::string, Page> all;
    return all;
}

std::string describe(const QColor& c) {
    return "rgba(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + "," +
           std::to_string(c.alpha()) + ")";
}

}  // namespace

// A name already taken keeps its first page, since emplace leaves an existing entry alone. The
// constant true lets the macro register a page by initialising a static.
bool registerPage(const char* name, Page page) {
    pages().emplace(name, std::move(page));
    return true;
}

const std::map<std::string, Page>& registeredPages() { return pages(); }

Context::Context(std::string outputFolder) : output_(std::move(outputFolder)) {}

std::chrono::system_clock::time_point Context::now() {
    // 2026-06-12 14:30:00 UTC
    return std::chrono::system_clock::time_point(std::chrono::seconds(1781274600));
}

void Context::shoot(const std::string& name, QWidget& widget, const Checks& checks) {
    // Set before show(), so that the widget is laid out as a shown one without appearing on
    // screen.
    widget.setAttribute(Qt::WA_DontShowOnScreen, true);
    widget.show();
    widget.ensurePolished();
    if (auto* layout = widget.layout()) layout->activate();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    // Every one-line label of the picture shows its text whole, every card
    // faceplate its key facts.
    for (const std::string& cut : cutTexts(widget)) fail(name + ": " + cut);
    shoot(name, widget.grab().toImage(), checks);
    widget.hide();
}

void Context::shoot(const std::string& name, const QImage& image, const Checks& checks) {
    const QString path = QString::fromStdString(output_ + "/" + name + ".png");
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path, "PNG")) fail(name + ": could not write " + path.toStdString());
    written_.push_back(path.toStdString());
    // A window drawn at a scale factor has that many more pixels a side
    // (a picture the page drew itself has its own): a size is right within
    // one pixel of its scaled value, and a pixel is looked up at the middle
    // of where its point lies.
    const double scale = image.devicePixelRatio();
    // At scale 1.5 a wanted width of 681 gives 1021.5, rounded to 1022, so 1021 to 1023 pass; at
    // scale 1 only 681 does.
    const auto scaledOff = [&](int got, int wanted) {
        return scale == 1 ? got != wanted : std::abs(got - int(std::lround(wanted * scale))) > 1;
    };
    if (checks.size && (scaledOff(image.width(), checks.size->width()) || scaledOff(image.height(), checks.size->height()))) {
        fail(name + ": size " + std::to_string(image.width()) + "×" + std::to_string(image.height()) + ", expected " +
             std::to_string(checks.size->width()) + "×" + std::to_string(checks.size->height()) +
             (scale == 1 ? "" : " at scale " + QString::number(scale).toStdString()));
    }
    for (const auto& original : checks.pixels) {
        PixelCheck check = original;
        // At scale 2, x = 10 becomes int(10.5 * 2) = 21.
        if (scale != 1)
            check.at = QPoint(int((original.at.x() + 0.5) * scale), int((original.at.y() + 0.5) * scale));
        if (!image.rect().contains(check.at)) {
            fail(name + ": pixel (" + std::to_string(check.at.x()) + "," + std::to_string(check.at.y()) + ") is outside");
            continue;
        }
        const QColor got = image.pixelColor(check.at);
        // Each channel is held to the tolerance by itself, and alpha is not compared: a wanted 100
        // with tolerance 24 takes 76 to 124.
        const bool near = std::abs(got.red() - check.colour.red()) <= check.tolerance &&
                          std::abs(got.green() - check.colour.green()) <= check.tolerance &&
                          std::abs(got.blue() - check.colour.blue()) <= check.tolerance;
        if (!near) {
            fail(name + ": pixel (" + std::to_string(check.at.x()) + "," + std::to_string(check.at.y()) + ") is " +
                 describe(got) + ", expected " + describe(check.colour));
        }
    }
}

void Context::fail(const std::string& what) { failures_.push_back(what); }

}  // namespace ferrow::gallery
