#pragma once
// The questions a card run may put to the pilot. Each blocks the calling
// run thread until the pilot answers or the question's time runs out.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cards/NameCardRequest.hpp"
#include "cards/NameDeviceRequest.hpp"
#include "cards/SlowLinkRequest.hpp"
#include "engine/discovery/DerivativeCandidate.hpp"
#include "engine/run/MissionAnswer.hpp"
#include "engine/shared/StagingCandidate.hpp"
#include "identity/NewSerialEvidence.hpp"

namespace ferrow {

class SessionPrompts {
public:
    virtual ~SessionPrompts() = default;

    // The grace countdown before a card is touched; true = the pilot cancelled.
    virtual bool graceCancelled(double seconds) = 0;
    virtual std::optional<MissionAnswer> mission(const std::map<std::string, std::string>& hint,
                                                 double timeout) = 0;
    virtual bool alreadyUploaded(const std::string& card, int dcimCount, double timeout) = 0;
    virtual NewSerialAnswer newSerial(const std::string& card, const NewSerialEvidence& evidence,
                                      double timeout) = 0;
    virtual bool derivativeClip(const std::string& card, const DerivativeCandidate& candidate,
                                double timeout) = 0;
    virtual void largeCard(const std::string& card, double cardGB, double freeGB) = 0;

    // Defaults change nothing: skip naming once, continue over the drone
    // link once, no staging place.
    virtual NameCardAnswer nameCard(const NameCardRequest& request, double timeout);
    virtual NameDeviceAnswer nameDevice(const NameDeviceRequest& request, double timeout);
    virtual SlowLinkAnswer slowLink(const SlowLinkRequest& request, double timeout);
    // The folder to stage in, or none to give up.
    virtual std::optional<std::string> stagingShortage(const std::string& card, std::uint64_t neededBytes,
                                                       std::uint64_t freeBytes,
                                                       const std::vector<StagingCandidate>& options,
                                                       double timeout);
};

}  // namespace ferrow
