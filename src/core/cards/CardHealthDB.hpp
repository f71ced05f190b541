#pragma once
// The card-health database ("cards.sqlite"). Only its name is needed by the
// engine so far: a run's settings may carry one, and without one nothing is
// recorded there.

namespace ferrow {

class CardHealthDB;

}  // namespace ferrow
