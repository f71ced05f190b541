// Every question of a run as the pilot sees it: the question card centred
// over the dimmed main window, at the frozen time of the gallery.

#include <QPainter>

#include "app/widgets/dialogs/MissionDialog.hpp"
#include "app/widgets/dialogs/NewSerialDialog.hpp"
#include "app/widgets/dialogs/NameCardDialog.hpp"
#include "app/widgets/dialogs/RunDialogHost.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/PilotIDModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/base/VirtualQueue.hpp"
#include "gallery/Gallery.hpp"

namespace ferrow {
namespace {

// Used twice, and the two uses must agree: the backdrop paints its dimming layer with it, and
// Scene::shoot works out the expected corner colour from it. A literal in either place would let
// the picture and its check drift apart.
constexpr double dimOpacity = 0.3;

// A stand-in for the main window under its dimmed layer.
class Backdrop : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The order of painting matters: background, panels and lanes first, the dimming layer last,
    // so that it darkens all of them. The question card is a widget above this one and keeps its
    // own colours.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), toQColor(Theme::system::windowBackground));
        p.setPen(Qt::NoPen);
        p.setBrush(toQColor(Theme::system::controlBackground));
        p.drawRoundedRect(QRectF(18, 18, 435, 280), 8, 8);
        // The width follows the window and keeps the 18 point margin on the right: at 845 the
        // panel is 355 wide and ends at 827.
        p.drawRoundedRect(QRectF(472, 18, width() - 490, 246), 8, 8);
        // Each lane starts 60 lower and is a quarter of the usable width shorter: at a width of
        // 845 they are about 647, 445 and 243 wide. The last ends at 454, inside the minimum
        // height of 560 that Scene::place sets.
        for (int lane = 0; lane < 3; ++lane) {
            p.setBrush(toQColor(Theme::sky.withOpacity(0.5)));
            p.drawRoundedRect(QRectF(18, 320 + lane * 60, (width() - 36) * (0.8 - lane * 0.25), 14), 7, 7);
        }
        p.fillRect(rect(), toQColor(Theme::system::black.withOpacity(dimOpacity)));
    }
};

// Member order is part of the design: the model is built on the queue, and the host on the model
// and the backdrop. Members are destroyed in reverse, so the host goes before everything it was
// given.
struct Scene {
    test::VirtualQueue queue;
    AppModel model{queue, false};
    Backdrop backdrop;
    std::unique_ptr<RunDialogHost> host;

    // The model is filled and the question presented before the host is made, because the scenes
    // read host->view() straight after construction without running the queue. The request and the
    // host get the same clock, so both count the timeout from the same time.
    Scene(gallery::Context& g, DialogRequest::Kind kind, double timeout) {
        const auto now = [] { return gallery::Context::now(); };
        model.storage().showStagingMenu({{"Internal disk (default)", std::nullopt},
                                         {"Backup \u2014 250 GB free", "/media/backup"},
                                         {"Choose Folder\u2026", "__choose__"}},
                                        "Internal disk (default)");
        model.pilot().resolve(std::string("pilot-gallery"));
        model.present(std::make_shared<DialogRequest>(std::move(kind), timeout, now));
        host = std::make_unique<RunDialogHost>(model, &backdrop, now);
        // A fixed answer in place of a folder chooser, so no scene can stop at a real window
        // waiting for input.
        host->chooseFolder = [](const FolderChoice&) { return std::optional<std::string>("/Volumes/Shuttle"); };
        (void)g;
    }

    // Lays the card out over a window of the given width, centred.
    void place(int width) {
        const QSize card = host->sizeHint();
        // Leaves at least 40 points above and below the card: a card 600 high gives a window of
        // 680, while one 300 high gets the minimum of 560 and 130 on either side.
        const int height = std::max(560, card.height() + 80);
        backdrop.setFixedSize(width, height);
        host->resize(card);
        host->move((width - card.width()) / 2, (height - card.height()) / 2);
    }

    void shoot(gallery::Context& g, const std::string& name, int width = 845) {
        // Has to come first, since the checks below read the backdrop's size and the host's
        // position. The point (4, 4) of the window lies outside the panels, which start at 18, and
        // above the card, so it must show the dimmed background; the same point inside the card
        // must show it undimmed.
        place(width);
        g.shoot("dialogs/" + name, backdrop,
                {.size = backdrop.size(),
                 .pixels = {{QPoint(4, 4), toQColor(Theme::system::windowBackground.blended(Theme::system::black,
                                                                                           dimOpacity))},
                            {host->pos() + QPoint(4, 4), toQColor(Theme::system::windowBackground)}}});
    }
};

// The scenes of each question of the list; a question without scenes
// fails to compile where the page walks the list.
const std::map<std::string, std::string> kDevice = {{"make", "DJI"}, {"model", "Avata 2"}, {"serial", "1581F6Z"},
                                                    {"faa", "FA3XYZ"}};

// The second parameter is an empty tag that only selects the overload by question type. The inner
// blocks end one scene, with its model and host, before the next begins.
void scenes(gallery::Context& g, std::type_identity<question::Mission>) {
    {
        Scene s(g, question::Mission{kDevice}, 300);
        auto* m = dynamic_cast<MissionDialog*>(s.host->view());
        m->titleField->setText("Sunset flight over the bay");
        // QLineEdit sends textEdited only for typing, not for setText, so the signal is sent by
        // hand to reach whatever listens for the pilot's input.
        emit m->titleField->textEdited(m->titleField->text());
        s.shoot(g, "mission", 900);
    }
    {
        // A copy without the const, so the extra key stays out of the map the other scenes use.
        auto hint = kDevice;
        hint["verify_off"] = "1";
        Scene s(g, question::Mission{hint}, 300);
        s.shoot(g, "mission-verify-off", 900);
    }
    {
        Scene s(g, question::Mission{{{"folder_card", "Trip"}}}, 300);
        s.shoot(g, "mission-folder-card", 900);
    }
}

void scenes(gallery::Context& g, std::type_identity<question::AlreadyUploaded>) {
    Scene s(g, question::AlreadyUploaded{"CARD_A", 3}, 41.2);
    s.shoot(g, "already-uploaded");
}

void scenes(gallery::Context& g, std::type_identity<question::Derivative>) {
    // The last member, left empty, means this scene adds nothing beyond the path and the reason.
    Scene s(g, question::Derivative{"CARD_A", {"/media/CARD_A/DCIM/100MEDIA/clip.mp4", "shorter_duration", {}}}, 300);
    s.shoot(g, "derivative");
}

void scenes(gallery::Context& g, std::type_identity<question::StagingShortage>) {
    {
        // The first amount, 64 billion, is well above the second, about 12.9 billion, while both
        // places offered hold more than 64 billion. The next scene keeps the amounts and offers no
        // place at all.
        Scene s(g,
                question::StagingShortage{"SD128_AV2.3", 64'000'000'000, 12'884'901'888,
                                          {{"/media/backup/ferrow-staging", "Backup", 250'000'000'000, false, "exfat"},
                                           {"/mnt/nas/ferrow-staging", "NAS", 1'200'000'000'000, false, "nfs"}}},
                300);
        s.shoot(g, "staging-shortage");
    }
    {
        Scene s(g, question::StagingShortage{"SD128_AV2.3", 64'000'000'000, 12'884'901'888, {}}, 300);
        s.shoot(g, "staging-shortage-none");
    }
}

void scenes(gallery::Context& g, std::type_identity<question::LargeCard>) {
    Scene s(g, question::LargeCard{"SSD2T_A3S.1", 1900.4, 1200.0}, 60);
    s.shoot(g, "large-card");
}

void scenes(gallery::Context& g, std::type_identity<question::NewSerial>) {
    Scene s(g,
            question::NewSerial{"SD128_AV2.3", {"1581F6Z9C253D00A", "Avata 2", "DJI",
                                                {"DJI_0001.MP4", "DJI_0002.MP4"}, "fpv", "exif"}},
            300);
    auto* n = dynamic_cast<NewSerialDialog*>(s.host->view());
    n->codeField->setText("AB1");
    // Sent by hand for the same reason as the mission title. The code goes in before the click,
    // because click() does nothing on a disabled button.
    emit n->codeField->textEdited("AB1");
    n->registerButton->click();
    s.shoot(g, "new-serial");
}

void scenes(gallery::Context& g, std::type_identity<question::NameCard>) {
    NameCardRequest card;
    card.currentLabel = "Untitled";
    card.proposal = {CardNaming::Kind::tf, "128", "AV2", 3, std::string("exfat")};
    card.detail = "128 GB \u00b7 exFAT \u00b7 Avata 2 (av2)";
    card.codes = {{"av2", "Avata 2", "AV2"}, {"a3s", "Air 3S", "A3S"}};
    // Numbers 1 and 2 are taken, so the 3 in the proposal is the next free one.
    card.existingNames = {"TF128_AV2.1", "TF128_AV2.2"};
    {
        Scene s(g, question::NameCard{card}, 300);
        s.shoot(g, "name-card");
    }
    {
        Scene s(g, question::NameCard{card}, 300);
        // One more digit is enough: TF128_AV2.3 has 11 characters, the most an exFAT label can
        // hold, and TF128_AV2.12 has 12.
        dynamic_cast<NameCardDialog*>(s.host->view())->unitBox->setValue(12);
        s.shoot(g, "name-card-too-long");
    }
}

void scenes(gallery::Context& g, std::type_identity<question::NameDevice>) {
    NameDeviceRequest device{"SD64_GGL.1", "DJI Goggles 3",
                             "Goggles recordings carry no serial number, so Ferrow can't tell your units apart by "
                             "itself.",
                             {{"ggl3", 1, "Red"}, {"ggl3", 1, "Blue"}},
                             {"ggl3", 2, ""}};
    Scene s(g, question::NameDevice{device}, 300);
    s.shoot(g, "name-device");
}

void scenes(gallery::Context& g, std::type_identity<question::SlowLink>) {
    // Both durations are passed as finished text; nothing here works them out from the size, so a
    // change to the size needs new texts too.
    Scene s(g, question::SlowLink{{"SD256_AV2.1", 256, 42'000'000'000, "about 20 minutes", "about 2 minutes"}}, 300);
    s.shoot(g, "slow-link");
}

}  // namespace
}  // namespace ferrow

using namespace ferrow;

FERROW_GALLERY_PAGE(dialogs_questions) {
    forEachQuestion([&]<class Q>(std::type_identity<Q> each) { scenes(g, each); });
}
