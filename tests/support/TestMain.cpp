// The main of every test executable.
//
// A run whose tests all passed but one or more were skipped ends with status
// 77, which ctest reports as skipped; a run with a failure ends with 1 and
// is reported failed, whatever else it skipped.
//
// GoogleTest prints "[  SKIPPED ]" for every test of a suite whose set-up
// failed, although the program then fails. This main wraps the default
// printer and, when the run has failed, prints those tests as failed and
// leaves out the summary's skipped list, so a failing run never reads as a
// skip.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "metadata/clock/MacClock.hpp"

namespace {

class Printer : public ::testing::TestEventListener {
public:
    explicit Printer(::testing::TestEventListener* inner) : inner_(inner) {}

    void OnTestProgramStart(const ::testing::UnitTest& u) override { inner_->OnTestProgramStart(u); }
    void OnTestIterationStart(const ::testing::UnitTest& u, int i) override { inner_->OnTestIterationStart(u, i); }
    void OnEnvironmentsSetUpStart(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsSetUpStart(u); }
    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsSetUpEnd(u); }
    void OnTestSuiteStart(const ::testing::TestSuite& s) override { inner_->OnTestSuiteStart(s); }
    void OnTestStart(const ::testing::TestInfo& t) override { inner_->OnTestStart(t); }
    void OnTestPartResult(const ::testing::TestPartResult& r) override { inner_->OnTestPartResult(r); }
    void OnTestSuiteEnd(const ::testing::TestSuite& s) override { inner_->OnTestSuiteEnd(s); }
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsTearDownStart(u); }
    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsTearDownEnd(u); }
    void OnTestProgramEnd(const ::testing::UnitTest& u) override { inner_->OnTestProgramEnd(u); }

    void OnTestEnd(const ::testing::TestInfo& t) override {
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        if (t.result()->Skipped() && suite != nullptr && suite->ad_hoc_test_result().Failed()) {
            std::printf("[  FAILED  ] %s.%s (its suite's set-up failed)\n", t.test_suite_name(), t.name());
            std::fflush(stdout);
            return;
        }
        inner_->OnTestEnd(t);
    }

    void OnTestIterationEnd(const ::testing::UnitTest& u, int i) override {
        if (u.Failed() && u.skipped_test_count() > 0) {
            std::printf("[==========] %d tests ran; the run FAILED (%d failed test(s), %d failed suite(s)).\n",
                        u.test_to_run_count(), u.failed_test_count(), u.failed_test_suite_count());
            std::fflush(stdout);
            return;
        }
        inner_->OnTestIterationEnd(u, i);
    }

private:
    std::unique_ptr<::testing::TestEventListener> inner_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Tests talk to no server but their own: the clock check asks no network
    // time unless a test gives it a loopback one.
    ferrow::MacClock::shared().setSource(nullptr);
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    if (auto* printer = listeners.Release(listeners.default_result_printer())) listeners.Append(new Printer(printer));
    const int status = RUN_ALL_TESTS();
    if (status == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
    return status;
}
