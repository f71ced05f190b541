#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "postprocess/LineSplitter.hpp"

using namespace ferrow;

using Lines = std::vector<std::string>;

TEST(LineSplitter, OnlyALineFeedEndsALineAndTheRestWaits) {
    LineSplitter splitter;
    EXPECT_EQ(splitter.feed("ab"), Lines{});
    EXPECT_EQ(splitter.feed("c\nd\n\ne"), (Lines{"abc", "d", ""}));
    // A carriage return belongs to the line; the waiting "e" comes first.
    EXPECT_EQ(splitter.feed("\r\n"), (Lines{"e\r"}));
    EXPECT_EQ(splitter.feed(""), Lines{});
    // A character split across chunks is whole in its line; an invalid byte
    // is replaced.
    EXPECT_EQ(splitter.feed("caf\xc3"), Lines{});
    EXPECT_EQ(splitter.feed("\xa9 \xff!\n"), (Lines{"caf\u00e9 \ufffd!"}));
}

TEST(LineSplitter, FedFromManyThreadsLosesNoLine) {
    LineSplitter splitter;
    std::mutex lock;
    std::size_t seen = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                const auto lines = splitter.feed("x\n");
                std::lock_guard<std::mutex> guard(lock);
                seen += lines.size();
                for (const auto& line : lines) EXPECT_EQ(line, "x");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(seen, 4000u);
}

TEST(LineSplitter, ReceiverSeesTheLinesOfARealChildInOrder) {
    // The child writes in pieces that cut lines apart; the receiver sees
    // whole lines only, and the unfinished last one never.
    Lines lines;
    ProcessOptions options;
    options.onStderr = LineSplitter::receiver([&](const std::string& line) { lines.push_back(line); });
    const auto r = ProcessRunner::run(
        "/bin/sh", {"-c", "printf 'one\\ntw' >&2; sleep 0.1; printf 'o\\n' >&2; sleep 0.1; printf 'three\\nunfinished' >&2"},
        10, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines, (Lines{"one", "two", "three"}));
}
