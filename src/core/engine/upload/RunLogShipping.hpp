#pragma once
// The two shipping steps of a card run: live shipping of every JSON-lines
// record as the session writes it, and the end-of-run batch with what the
// live path missed plus every line of the human log. Nothing here fails the
// run or writes to its logs.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/records/CardSession.hpp"
#include "platform/HTTPPosting.hpp"
#include "platform/LiveShipped.hpp"

namespace ferrow::LogShipping {

// Installs the session's live sink, which hands each record to
// `liveShipped`; does nothing without a base.
void startLiveShipping(CardSession& session, const std::optional<std::string>& victoriaBase,
                       const std::map<std::string, std::string>& victoriaHeaders,
                       const std::shared_ptr<HTTPPosting>& http, const std::shared_ptr<LiveShipped>& liveShipped);

// Posts, once, the ".jsonl" records not delivered live and a record per
// non-blank line of the ".log". Waits for the live posts already queued
// first. The result is ignored; does nothing without a base.
void shipToVictoriaLogs(CardSession& session, const std::optional<std::string>& victoriaBase,
                        const std::map<std::string, std::string>& victoriaHeaders,
                        const std::shared_ptr<HTTPPosting>& http, LiveShipped& liveShipped);

}  // namespace ferrow::LogShipping
