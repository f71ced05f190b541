#include "engine/run/SessionPrompts.hpp"
#include "platform/SilentServices.hpp"
#include "platform/SystemServices.hpp"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

// An implementation that gives only what it must.
class MinimalServices : public SystemServices {
public:
    using SystemServices::speak;
    std::vector<std::string> spoken;
    void sound(SystemSound) override {}
    void speak(const std::string& text) override { spoken.push_back(text); }
    void notify(const std::string&, const std::string&) override {}
    Result<void> eject(const std::string&) override { return Error{0, "x"}; }
};

TEST(SystemServices, DefaultsOfTheInterface) {
    MinimalServices s;
    s.speak("Lane 1, done", true, std::string("lane-1"));
    EXPECT_EQ(s.spoken, std::vector<std::string>{"Lane 1, done"});
    EXPECT_EQ(s.renameVolume("/media/pilot/CARD", "TF64"),
              (Result<std::string>(Error{0, "renaming is not supported here"})));
}

TEST(SystemServices, SilentServicesSucceedWithoutTouchingAnything) {
    SilentServices s;
    s.sound(SystemSound::fail);
    s.speak("x");
    s.speak("x", true, std::nullopt);
    s.notify("t", "b");
    EXPECT_EQ(s.eject("/media/pilot/CARD"), Result<void>());
    EXPECT_EQ(s.renameVolume("/media/pilot/CARD", "TF64"), Result<std::string>("/media/pilot/CARD"));
}

// Answers only the first six questions.
class SixQuestions : public SessionPrompts {
public:
    bool graceCancelled(double) override { return false; }
    std::optional<MissionAnswer> mission(const std::map<std::string, std::string>&, double) override {
        return std::nullopt;
    }
    bool alreadyUploaded(const std::string&, int, double) override { return false; }
    NewSerialAnswer newSerial(const std::string&, const NewSerialEvidence&, double) override {
        return NewSerialSkip{"timeout"};
    }
    bool derivativeClip(const std::string&, const DerivativeCandidate&, double) override { return false; }
    void largeCard(const std::string&, double, double) override {}
};

TEST(SessionPrompts, TheLastFourQuestionsHaveDefaultsThatChangeNothing) {
    SixQuestions p;
    EXPECT_EQ(p.nameCard(NameCardRequest{}, 300), NameCardAnswer(NameCardSkipOnce{}));
    EXPECT_EQ(p.nameDevice(NameDeviceRequest{}, 300), NameDeviceAnswer(NameDeviceSkipOnce{}));
    EXPECT_EQ(p.slowLink(SlowLinkRequest{}, 300), SlowLinkAnswer::continueOnce);
    EXPECT_EQ(p.stagingShortage("TF64", 100, 50, {StagingCandidate{}}, 300), std::nullopt);
}

TEST(MissionAnswer, EmptyMeansNoMissionText) {
    MissionAnswer a;
    a.deleteAfterUpload = true;
    a.shootDates = "2024-05-01";
    EXPECT_TRUE(a.isEmpty());
    a.mission.keywords = "roof";
    EXPECT_FALSE(a.isEmpty());
}

}  // namespace
}  // namespace ferrow
