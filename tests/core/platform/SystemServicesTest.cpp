/*
 * Checks the behaviour that the service and prompt interfaces supply when an implementation
 * overrides only what it must, along with the silent services and the emptiness test of a mission
 * answer. Small subclasses fill in the required methods, and the tests then call the ones left to
 * the base class.
 */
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
    using SystemServices::notify;
    std::vector<std::string> spoken;
    void sound(SystemSound) override {}
    void speak(const std::string& text) override { spoken.push_back(text); }
    void notify(const std::string&, const std::string&) override {}
    Result<void> eject(const std::string&) override { return Error{0, "x"}; }
};

TEST(SystemServices, DefaultsOfTheInterface) {
    MinimalServices s;
    // The urgent flag and the key are dropped on the way: the default overload passes the text on
    // to the one-argument speak(), the only one overridden here.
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
    // The path comes back as it was, without the new name, since nothing was renamed.
    EXPECT_EQ(s.renameVolume("/media/pilot/CARD", "TF64"), Result<std::string>("/media/pilot/CARD"));
}

// Answers only the first six questions.
class SixQuestions : public SessionPrompts {
public:
    bool graceCancelled(double) override { return false; }
    using SessionPrompts::ask;
    std::optional<MissionAnswer> ask(const question::Mission&, double) override { return std::nullopt; }
    bool ask(const question::AlreadyUploaded&, double) override { return false; }
    NewSerialAnswer ask(const question::NewSerial&, double) override { return NewSerialSkip{"timeout"}; }
    bool ask(const question::Derivative&, double) override { return false; }
    question::LargeCard::Seen ask(const question::LargeCard&, double) override { return {}; }
};

TEST(SessionPrompts, TheLastFourQuestionsHaveDefaultsThatChangeNothing) {
    SixQuestions six;
    // Through the base reference the defaults are reached as a caller that knows only the
    // interface would reach them.
    SessionPrompts& p = six;
    EXPECT_EQ(p.ask(question::NameCard{}, 300), NameCardAnswer(NameCardSkipOnce{}));
    EXPECT_EQ(p.ask(question::NameDevice{}, 300), NameDeviceAnswer(NameDeviceSkipOnce{}));
    EXPECT_EQ(p.ask(question::SlowLink{}, 300), SlowLinkAnswer::continueOnce);
    // Even with a candidate on offer the default picks none.
    EXPECT_EQ(p.ask(question::StagingShortage{"TF64", 100, 50, {StagingCandidate{}}}, 300), std::nullopt);
}

TEST(MissionAnswer, EmptyMeansNoMissionText) {
    MissionAnswer a;
    a.deleteAfterUpload = true;
    a.shootDates = "2024-05-01";
    // The delete flag and the dates do not count as text, so the answer stays empty until a
    // keyword is set.
    EXPECT_TRUE(a.isEmpty());
    a.mission.keywords = "roof";
    EXPECT_FALSE(a.isEmpty());
}

}  // namespace
}  // namespace ferrow
