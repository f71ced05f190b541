#pragma once
// The one QApplication of this test program: made before the first test and
// ended after the last, while Qt's own globals still exist.

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

#include "app/widgets/mainwindow/AppStyle.hpp"

namespace ferrow::test {

class WidgetTestApp : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 0;
        app_ = std::make_unique<QApplication>(argc, nullptr);
        applyAppStyle(*app_, referenceBodyPoints);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

inline const bool widgetTestAppRegistered = (::testing::AddGlobalTestEnvironment(new WidgetTestApp), true);

}  // namespace ferrow::test
