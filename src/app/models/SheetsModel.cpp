#include "app/models/SheetsModel.hpp"

namespace ferrow {

void SheetsModel::present(const FirstRunDialog& dialog, std::function<void()> then) {
    const auto notice = changed_.notice();
    done_ = std::move(then);
    shown_ = dialog;
    ++presented_;
}

std::function<void()> SheetsModel::close() {
    const auto notice = changed_.notice();
    auto done = std::move(done_);
    done_ = nullptr;
    shown_.reset();
    return done;
}

}  // namespace ferrow
