#pragma once
// The card-health samples of demo mode: 18 sample cards with their
// hardware facts and ingests, written only into an empty database, so that
// real records are never mixed with samples.

#include <chrono>

namespace ferrow {

class CardHealthDB;

namespace DemoCardHealth {

inline constexpr int sampleCount = 18;

// False (and nothing written) when the database already holds cards.
bool seed(CardHealthDB& db, std::chrono::system_clock::time_point now);

}  // namespace DemoCardHealth

}  // namespace ferrow
